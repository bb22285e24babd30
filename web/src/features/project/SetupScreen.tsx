// A repository seen for the first time: check the agent CLI, create quorvel's state directory and
// let the agents study the project, while the builder chooses the base branch, syncing, what
// happens when a task finishes, the files carried into worktrees and the tool consent.
import { useCallback, useEffect, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { detectWorktreeAssets, getRepoHeadBranch, listRepoBranches } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { useBackendEvent } from '../../ipc/events';
import { Button, Spinner } from '../../ui/Button';
import { Combobox } from '../../ui/Combobox';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { Wordmark } from '../../ui/Wordmark';
import { useDesignExtractionStore, useProfileExtractionStore } from '../onboarding/extractionStores';
import {
  autoStartSetup,
  baseBranchError,
  changeRepository,
  COMPLETION_MODES,
  continueSetup,
  initFailureText,
  initialBaseBranch,
  isSettled,
  NO_GIT_BRANCH_TEXT,
  retryInitialising,
  retrySetup,
  setupFailureText,
  useSetupStore,
  type CompletionMode,
} from '../onboarding/setupFlow';
import '../onboarding/onboarding.css';
import { BuildFooter } from './BuildFooter';
import { ClaudeGate } from './ClaudeGate';
import { PushAccessCard } from './PushAccessCard';
import { WorktreeAssetsEditor, type DetectionState } from './WorktreeAssetsEditor';

// What the backend is doing while it creates the project's folder and starts its analysis.
const INIT_STEPS: Record<string, string> = {
  scaffold: "Creating quorvel's folder in your repository",
  scan: 'Looking through your repository',
  services: 'Starting quorvel for this project',
  analysis: 'Checking your Claude Code sign-in and starting the analysis',
};

// The step announced for this project while it is being initialised, or null.
function useInitStep(projectPath: string): [string | null, (step: string | null) => void] {
  const [step, setStep] = useState<string | null>(null);
  useBackendEvent<{ path?: string; step?: string }>('quorvel:init-progress', (payload) => {
    const own = projectPath.replace(/\/+$/, '');
    if (payload?.step && (payload.path ?? '').replace(/\/+$/, '') === own) setStep(payload.step);
  });
  return [step, setStep];
}

export function SetupScreen() {
  const projectPath = useAppStore((s) => s.projectPath) ?? '';
  // A folder without a branch is never initialised (see autoStartSetup), and one the backend
  // refused to initialise is not set up either: neither may be continued into.
  const noBranch = useAppStore((s) => s.repoInfo !== null && !s.repoInfo.gitBranch);
  const initError = useSetupStore((s) => s.initError);
  const blocked = noBranch || initError !== null;
  const profile = useProfileExtractionStore((s) => s.status);
  const design = useDesignExtractionStore((s) => s.status);

  const [claudeReady, setClaudeReady] = useState(false);
  const [pushAcceptable, setPushAcceptable] = useState(true);
  const [branches, setBranches] = useState<string[]>([]);
  const [branchesLoaded, setBranchesLoaded] = useState(false);
  const [baseBranch, setBaseBranch] = useState('');
  const [touched, setTouched] = useState(false);
  const [syncing, setSyncing] = useState<'sync' | 'pull'>('sync');
  const [completionMode, setCompletionMode] = useState<CompletionMode>('merge');
  const [consent, setConsent] = useState(true);
  const [detected, setDetected] = useState<string[]>([]);
  const [assets, setAssets] = useState<string[]>([]);
  const [detection, setDetection] = useState<DetectionState>('loading');
  const [continuing, setContinuing] = useState(false);
  // From the gate's ready until the auto-start has initialised the project and read its setup
  // status back. Until then the status is only the page's default ("not_started"), which would
  // count as settled: a Continue in that gap ran before the project existed, and a click just as
  // the run was reported started met a button that had turned disabled under it.
  const [starting, setStarting] = useState(false);
  const [initStep, setInitStep] = useInitStep(projectPath);

  useEffect(() => {
    detectWorktreeAssets().then(
      (found) => {
        setDetected(found);
        setAssets(found);
        setDetection('ready');
      },
      (error) => {
        console.warn('[setup] failed to detect worktree assets', errorText(error));
        setDetection('failed');
      },
    );
    Promise.all([listRepoBranches(), getRepoHeadBranch().catch(() => null)]).then(
      ([list, head]) => {
        setBranches(list);
        setBranchesLoaded(true);
        setBaseBranch(initialBaseBranch(list, head));
      },
      (error) => {
        setBranchesLoaded(true);
        console.warn('[setup] failed to load branches', errorText(error));
      },
    );
  }, []);

  const start = useCallback(
    (run: () => Promise<void>) => {
      setStarting(true);
      void run().finally(() => {
        setStarting(false);
        setInitStep(null);
      });
    },
    [setInitStep],
  );
  const onReady = useCallback(() => {
    setClaudeReady(true);
    start(autoStartSetup);
  }, [start]);

  const settled = !starting && isSettled(profile.status);
  const failed = profile.status === 'failed';
  const scanning = claudeReady && !settled;
  const branchError = baseBranchError(branches, branchesLoaded, baseBranch, touched);
  const canContinue = claudeReady && settled && !blocked && branches.includes(baseBranch.trim());
  const heading = blocked
    ? 'We could not set up this folder'
    : failed
      ? 'We could not finish setting up your project'
      : profile.status === 'completed'
        ? 'Your project is ready'
        : 'Setting up your project';
  const continueLabel = scanning
    ? 'Scanning your project'
    : failed
      ? 'Continue without starter tasks'
      : pushAcceptable
        ? 'Continue to quorvel'
        : 'Continue anyway';
  const syncHint =
    syncing === 'sync'
      ? 'quorvel pushes and pulls automatically. Pushing can trigger your CI/CD.'
      : 'quorvel only pulls. You stay in control of when to push.';

  const proceed = async () => {
    if (!canContinue || continuing) return;
    setContinuing(true);
    try {
      await continueSetup({
        baseBranch: baseBranch.trim(),
        autoPush: syncing === 'sync',
        completionMode,
        mcpConsent: consent ? 'grant' : 'decline',
        worktreeAssets: assets,
      });
    } catch (error) {
      console.warn('[setup] continue handler failed', errorText(error));
    } finally {
      setContinuing(false);
    }
  };

  return (
    <div className="screen setup-screen">
      <div className="setup-screen__column">
        <header className="setup-screen__header">
          <Wordmark />
          <h1 className="setup-screen__title">{heading}</h1>
          <Button variant="ghost" onClick={changeRepository}>
            Change repository
          </Button>
        </header>

        <div className="setup-screen__assurance" data-testid="local-only-assurance">
          <Icon name="lock" size="sm" />
          <div>
            <strong>Everything stays on your machine.</strong>
            <p className="muted">
              quorvel runs locally. Only Claude Code ever touches your code — quorvel never edits it, and never collects
              anything about your codebase.
            </p>
          </div>
        </div>

        <div className="setup-screen__status">
          {noBranch && (
            <div className="setup-screen__alert" role="alert">
              <p>{NO_GIT_BRANCH_TEXT}</p>
            </div>
          )}
          {initError !== null && !noBranch && (
            <div className="setup-screen__alert" role="alert">
              <p>{initFailureText(initError)}</p>
              <Button variant="secondary" disabled={starting} onClick={() => start(retryInitialising)}>
                Try again
              </Button>
            </div>
          )}
          {!claudeReady && projectPath && <ClaudeGate projectPath={projectPath} onReady={onReady} />}
          {failed && (
            <div className="setup-screen__alert" role="alert">
              <p>{setupFailureText(profile.error)}</p>
              <Button
                variant="secondary"
                onClick={() =>
                  retrySetup().catch((error) => console.warn('[setup] retry handler failed', errorText(error)))
                }
              >
                Retry setup
              </Button>
            </div>
          )}
          {scanning && starting && initStep && INIT_STEPS[initStep] ? (
            <p className="setup-screen__scanning" role="status" data-init-step={initStep}>
              <Spinner label="Preparing your project" /> {INIT_STEPS[initStep]}…
            </p>
          ) : (
            scanning && (
              <p className="setup-screen__scanning">
                <Spinner label="Setting up your project" /> Usually our agents take around 2 min to get to know your project.
              </p>
            )
          )}
          {profile.status === 'not_started' && !blocked && (
            <p className="muted">
              quorvel is using the standard project setup for now. You can re-run setup anytime from Settings.
            </p>
          )}
          {profile.status === 'completed' && design.status === 'running' && (
            <p className="muted">The design-system analysis finishes in the background. You can continue now.</p>
          )}
        </div>

        <section className="setup-screen__settings" aria-label="Project settings">
          <h2 className="setup-screen__subtitle">{settled ? 'Configure your project' : 'While you wait, configure your project'}</h2>
          {projectPath && <PushAccessCard projectPath={projectPath} onAcceptableChange={setPushAcceptable} />}

          <div className="field">
            <label className="field__label" htmlFor="setup-base-branch">
              Base branch
            </label>
            <div onBlur={() => setTouched(true)}>
              <Combobox
                id="setup-base-branch"
                label="Base branch"
                value={baseBranch}
                suggestions={branches}
                placeholder="Search branches"
                aria-invalid={branchError ? true : undefined}
                onChange={(value) => {
                  setBaseBranch(value);
                  if (touched) setTouched(false);
                }}
                onSelect={setBaseBranch}
              />
            </div>
            {branchError ? (
              <p className="field__error" role="alert">
                {branchError}
              </p>
            ) : (
              <p className="field__hint">Tasks build in a worktree branched from this. quorvel syncs from and can merge into it.</p>
            )}
          </div>

          <div className="field">
            <span className="field__label">Syncing</span>
            <SegmentedControl
              label="Syncing"
              value={syncing}
              onChange={setSyncing}
              options={[
                { value: 'sync', label: 'Auto sync (push and pull)' },
                { value: 'pull', label: 'Pull only' },
              ]}
            />
            <p className="field__hint">{syncHint}</p>
          </div>

          <div className="field">
            <span className="field__label">When a task finishes</span>
            <SegmentedControl
              label="When a task finishes"
              value={completionMode}
              onChange={setCompletionMode}
              options={COMPLETION_MODES.map((m) => ({ value: m.value, label: m.label }))}
            />
            <p className="field__hint">{COMPLETION_MODES.find((m) => m.value === completionMode)?.description}</p>
          </div>

          <div className="field">
            <span className="field__label">Carry-over files</span>
            <WorktreeAssetsEditor value={assets} onChange={setAssets} detectedPaths={detected} detectionState={detection} />
          </div>

          <label className="setup-screen__consent">
            <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} />
            Allow quorvel to run its own tools without asking. Change it anytime in Settings.
          </label>

          <div className="setup-screen__continue">
            <Button
              variant={failed ? 'secondary' : 'accent'}
              size="lg"
              disabled={!canContinue}
              loading={continuing}
              onClick={() => void proceed()}
            >
              {scanning && <Spinner />} {continueLabel}
            </Button>
            {!claudeReady && <p className="muted">Install or sign in to Claude Code to continue.</p>}
            {!scanning && !failed && !pushAcceptable && (
              <p className="muted">You can start, but quorvel can&apos;t push finished work until this is fixed.</p>
            )}
          </div>
        </section>
      </div>
      <BuildFooter />
    </div>
  );
}
