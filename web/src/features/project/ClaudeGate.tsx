// Inside the setup screen: the agent CLI must be installed, signed in and recent enough before the
// project can be analysed. Installing runs only when the builder presses the button, which says
// what will run.
import { useEffect, useRef, useState } from 'react';

import { trackEvent } from '../../app/observability/analytics';
import { useAppStore } from '../../app/stores/appStore';
import {
  checkClaudeInstalled,
  checkClaudeVersion,
  installClaudeCode,
  openClaudeLoginInTerminal,
} from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { ClaudeAuthCheck, ClaudeVersionCheck } from '../../ipc/types';
import { Button, Spinner } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { checkSignIn } from '../onboarding/setupFlow';
import { MIN_AGENT_CLI_VERSION } from '../tasks/stages';

export const MIN_CLAUDE_VERSION = MIN_AGENT_CLI_VERSION;

// A path as a POSIX shell reads it back: bare when it holds nothing the shell would act on, else
// in single quotes (inside which only a single quote needs care). Double quotes would let "$",
// "`", "\" and a quote in the path change the command the builder pastes.
export function shellQuote(path: string): string {
  if (/^[A-Za-z0-9_./+:@%=,-]+$/.test(path)) return path;
  return `'${path.replaceAll("'", "'\\''")}'`;
}

// While Claude Code is missing, how often the screen looks again for one installed by hand.
export const INSTALL_RECHECK_MS = 5000;

// How the backend's failure to open any terminal program begins.
const TERMINAL_FAILURE = 'Failed to launch terminal:';

export function loginFallback(projectPath: string): string {
  return `Open your terminal in this project and run:\n\ncd ${shellQuote(projectPath)} && claude /login`;
}

export function ClaudeGate({ projectPath, onReady }: { projectPath: string; onReady: () => void }) {
  const repoInfo = useAppStore((s) => s.repoInfo);
  const [installed, setInstalled] = useState<boolean>(Boolean(repoInfo?.hasClaude));
  const [signIn, setSignIn] = useState<ClaudeAuthCheck | null>(null);
  const [version, setVersion] = useState<ClaudeVersionCheck | null>(null);
  const [checkingSignIn, setCheckingSignIn] = useState(false);
  const [checkingVersion, setCheckingVersion] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [signInOpened, setSignInOpened] = useState(false);
  const readyReported = useRef(false);
  const gateShown = useRef(false);

  useEffect(() => setInstalled(Boolean(repoInfo?.hasClaude)), [repoInfo?.hasClaude]);

  const runSignIn = async () => {
    if (!installed) {
      setSignIn(null);
      return;
    }
    setCheckingSignIn(true);
    try {
      setSignIn(await checkSignIn(projectPath));
    } finally {
      setCheckingSignIn(false);
    }
  };
  const runVersion = async () => {
    if (!installed) {
      setVersion(null);
      return;
    }
    setCheckingVersion(true);
    try {
      setVersion(await checkClaudeVersion());
    } catch {
      setVersion({ verdict: 'unknown', installed: null, minimum: MIN_CLAUDE_VERSION });
    } finally {
      setCheckingVersion(false);
    }
  };

  useEffect(() => {
    void runSignIn();
    void runVersion();
  }, [installed]); // eslint-disable-line react-hooks/exhaustive-deps

  const tooOld = version?.verdict === 'tooOld';
  const ready = installed && signIn?.authenticated === true && !tooOld;

  useEffect(() => {
    if (tooOld && !gateShown.current) {
      gateShown.current = true;
      trackEvent('claude_version_gate_shown', {
        installed: version?.installed ?? null,
        minimum: MIN_CLAUDE_VERSION,
        surface: 'onboarding',
      });
    } else if (!tooOld) {
      gateShown.current = false;
    }
  }, [tooOld, version?.installed]);

  useEffect(() => {
    if (ready && !readyReported.current) {
      readyReported.current = true;
      onReady();
    }
  }, [ready, onReady]);

  const markInstalled = () => {
    setInstalled(true);
    const info = useAppStore.getState().repoInfo;
    if (info) useAppStore.getState().setRepoInfo({ ...info, hasClaude: true });
  };

  // "Analysis starts automatically once Claude Code is ready": what the builder fixes outside the
  // program (installing by hand, signing in, updating) is looked for again whenever the window
  // regains the focus, and a missing CLI also every few seconds.
  useEffect(() => {
    if (ready || installing) return undefined;
    let live = true;
    let looking = false;
    const lookForInstall = async () => {
      if (looking) return;
      looking = true;
      try {
        if ((await checkClaudeInstalled()) && live) markInstalled();
      } catch {
        // looked for again later
      } finally {
        looking = false;
      }
    };
    const onFocus = () => {
      if (!installed) void lookForInstall();
      else if (tooOld) {
        if (!checkingVersion) void runVersion();
      } else if (signIn && !signIn.authenticated && !checkingSignIn) void runSignIn();
    };
    window.addEventListener('focus', onFocus);
    const timer = installed ? null : setInterval(() => void lookForInstall(), INSTALL_RECHECK_MS);
    return () => {
      live = false;
      window.removeEventListener('focus', onFocus);
      if (timer) clearInterval(timer);
    };
  }, [ready, installing, installed, tooOld, signIn, checkingSignIn, checkingVersion]); // eslint-disable-line react-hooks/exhaustive-deps

  const install = async () => {
    setInstallError(null);
    setInstalling(true);
    try {
      await installClaudeCode();
      if (await checkClaudeInstalled()) {
        markInstalled();
      } else {
        setInstallError(
          'Installer finished but the CLI is still not visible to quorvel. Close and reopen quorvel, then return here.',
        );
      }
    } catch (error) {
      setInstallError(errorText(error));
    } finally {
      setInstalling(false);
    }
  };

  const openSignIn = async () => {
    setSignInError(null);
    try {
      await openClaudeLoginInTerminal(projectPath);
      setSignInOpened(true);
    } catch (error) {
      const text = errorText(error);
      if (text.includes('UNSUPPORTED_PLATFORM')) setSignInError(loginFallback(projectPath));
      // No terminal would open here (none installed, or each one tried failed to start): what
      // was tried, then the way to sign in by hand, which the window finds on its next focus.
      else if (text.startsWith(TERMINAL_FAILURE)) setSignInError(`${text}\n\n${loginFallback(projectPath)}`);
      else setSignInError(text);
    }
  };

  // Only the CLI saying so means not signed in; a check that could not tell (timed out on a busy
  // machine, say) is shown as that, with a way to check again.
  const settledSignIn = installed && !checkingSignIn && signIn !== null && !signIn.authenticated ? signIn : null;
  const notSignedIn = settledSignIn?.reason === 'unauthenticated';
  const unconfirmed = settledSignIn !== null && !notSignedIn;
  return (
    <section className="setup-gate" aria-live="polite">
      <h2 className="setup-gate__title">Before quorvel can analyse your project</h2>
      <p>Claude Code is required. quorvel runs every step through Claude Code with your account.</p>
      {installed && (checkingSignIn || checkingVersion || signIn === null) && (
        <p className="setup-gate__checking">
          <Spinner /> Checking your Claude Code sign-in...
        </p>
      )}
      {!installed && (
        <div className="setup-gate__problem">
          <p>
            <Icon name="warning" color="warning" size="sm" /> Claude Code not installed
          </p>
          <Button variant="primary" loading={installing} onClick={() => void install()}>
            {installing ? 'Installing Claude Code...' : 'Install Claude Code'}
          </Button>
          <p className="muted">
            Downloads the install script Claude Code publishes (over https, checked when a checksum is published) and runs
            it with bash for your user account.
          </p>
          {installError && (
            <pre className="field__error setup-gate__error" role="alert">
              {installError}
            </pre>
          )}
        </div>
      )}
      {notSignedIn && (
        <div className="setup-gate__problem">
          <p>
            <Icon name="warning" color="warning" size="sm" /> Installed, not signed in
          </p>
          <Button variant="primary" onClick={() => void openSignIn()}>
            {signInOpened ? 'Re-open sign-in Terminal' : 'Sign in to Claude Code'}
          </Button>
          {signInError && (
            <pre className="field__error setup-gate__error" role="alert">
              {signInError}
            </pre>
          )}
        </div>
      )}
      {unconfirmed && (
        <div className="setup-gate__problem">
          <p>
            <Icon name="warning" color="warning" size="sm" /> Could not confirm your Claude Code sign-in
          </p>
          <p className="muted">
            {settledSignIn?.reason === 'timeout' ? 'The check did not answer in time; the machine may be busy.' : 'The check did not finish.'}
            {settledSignIn?.detail ? ` ${settledSignIn.detail}` : ''}
          </p>
          <Button variant="secondary" onClick={() => void runSignIn()}>
            Check again
          </Button>
        </div>
      )}
      {signInOpened && installed && (
        <div className="setup-gate__problem">
          <Button variant="secondary" loading={checkingSignIn} onClick={() => void runSignIn()}>
            {checkingSignIn ? 'Re-checking...' : 'I signed in — re-check'}
          </Button>
          {!signInError && <p className="muted">Complete sign-in in the Terminal window we opened, then come back and re-check.</p>}
        </div>
      )}
      {installed && tooOld && (
        <div className="setup-gate__problem">
          <p>
            <Icon name="warning" color="warning" size="sm" /> Installed, but version needs updating
          </p>
          <p className="muted">
            Installed: {version?.installed ?? 'unknown'}. quorvel needs {MIN_CLAUDE_VERSION} or newer. Update Claude Code by
            running <code>claude update</code> in your terminal, then re-check.
          </p>
          <Button variant="secondary" loading={checkingVersion} onClick={() => void runVersion()}>
            {checkingVersion ? 'Re-checking version...' : 'Re-check version'}
          </Button>
        </div>
      )}
      <p className="muted">Analysis starts automatically once Claude Code is ready.</p>
    </section>
  );
}
