// Permissions: whether the agent CLI may use quorvel's own tools without asking (the builder's
// user-level consent), and which shell and file rules the project's agent settings allow.
import { useEffect, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { withToast } from '../../app/stores/toastStore';
import { getMcpConsentStatus, getPermissionTierRules, grantMcpConsent, revokeMcpConsent } from '../../ipc/commands';
import type { McpConsentStatus, PermissionTierRules } from '../../ipc/types';
import { Icon } from '../../ui/Icon';
import { RadioGroup } from './RadioGroup';
import { auditView, permissionsOf, TIERS, type Permissions } from './settingsModel';
import { useConfigLocked, useSettingsStore } from './settingsStore';

export function PermissionsSection() {
  return (
    <>
      <ConsentChoice />
      <EcosystemGrant />
    </>
  );
}

const CONSENT_OPTIONS = [
  {
    value: 'on',
    label: 'On',
    description: 'quorvel pre-authorizes its own tools in Claude Code so you are not prompted every session',
  },
  { value: 'off', label: 'Off', description: 'Claude Code asks for permission on every new session' },
] as const;

type ConsentRead = { kind: 'reading' } | { kind: 'unreachable' } | { kind: 'read'; status: McpConsentStatus };

export function ConsentChoice() {
  const [read, setRead] = useState<ConsentRead>({ kind: 'reading' });
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    getMcpConsentStatus().then(
      (status) => live && setRead({ kind: 'read', status }),
      () => live && setRead({ kind: 'unreachable' }),
    );
    return () => {
      live = false;
    };
  }, []);

  const blocked = read.kind === 'unreachable' || (read.kind === 'read' && !read.status.settingsWritable);
  const disabled = read.kind !== 'read' || busy || blocked;
  const value = read.kind === 'read' && read.status.status === 'granted' ? 'on' : 'off';

  const choose = async (choice: string) => {
    if (busy || read.kind !== 'read') return;
    setBusy(true);
    const grant = choice === 'on';
    const done = await withToast(grant ? grantMcpConsent : revokeMcpConsent, grant ? 'MCP permission granted' : 'MCP permission revoked');
    if (done) {
      try {
        setRead({ kind: 'read', status: await getMcpConsentStatus() });
      } catch {
        setRead({ kind: 'unreachable' });
      }
    }
    setBusy(false);
  };

  return (
    <div className="settings__group settings__card">
      <RadioGroup
        label="Claude Code integration"
        name="mcpConsent"
        value={value}
        options={CONSENT_OPTIONS}
        disabled={disabled}
        describedBy={blocked ? 'mcp-consent-info' : undefined}
        onChange={(choice) => void choose(choice)}
      />
      {blocked && (
        <p id="mcp-consent-info" role="note" className="settings__info">
          <Icon name="info" size="sm" /> Can&apos;t reach your Claude Code settings file. Fix it and reopen Settings to change this.
        </p>
      )}
      <p className="field__hint">
        On adds an allow rule for quorvel&apos;s tools to your user-level Claude Code settings, so agents run them without
        asking, pre-accepts Claude Code&apos;s bypass-permissions prompt, and marks the open repository as trusted. Off removes
        exactly what On added and nothing else.
      </p>
    </div>
  );
}

function EcosystemGrant() {
  const config = useSettingsStore((s) => s.config);
  const locked = useConfigLocked();
  const projectPath = useAppStore((s) => s.projectPath);
  const tiers = permissionsOf(config);
  const [rules, setRules] = useState<PermissionTierRules | null>(null);
  const [rulesFailed, setRulesFailed] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [filter, setFilter] = useState('');

  useEffect(() => {
    let live = true;
    getPermissionTierRules().then(
      (r) => live && setRules(r),
      () => live && setRulesFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const counts = auditView(rules, tiers, '');
  const view = auditView(rules, tiers, filter);
  const toggle = (key: keyof Permissions, on: boolean) =>
    void useSettingsStore.getState().change({ field: 'permissions', value: { ...tiers, [key]: on } });

  return (
    <section className="settings__group settings__card" aria-label="quorvel ecosystem grant">
      <h4 className="settings__group-title">quorvel ecosystem grant</h4>
      <p className="field__hint">
        Pre-authorizes the shell and filesystem commands quorvel&apos;s pipeline runs so agent sessions don&apos;t prompt on
        every git status or read.
      </p>
      {TIERS.map((tier) => (
        <label key={tier.key} className="settings__switch">
          <input
            type="checkbox"
            role="switch"
            aria-label={tier.label}
            checked={tiers[tier.key]}
            disabled={locked}
            onChange={(e) => toggle(tier.key, e.target.checked)}
          />
          <span>
            <span className="settings__radio-label">{tier.label}</span>
            <span className="field__hint">{tier.description}</span>
          </span>
        </label>
      ))}
      <p role="note" className="field__hint">
        Deny list always on — rm, force push, branch delete, hard reset, and other destructive commands still prompt every
        time.
      </p>
      {counts.allOff && (
        <p role="note" className="settings__warning">
          Grant fully disabled. Agents will prompt on every command.
        </p>
      )}
      <div className="settings__row">
        <button
          type="button"
          className="link-button"
          aria-expanded={expanded}
          aria-controls="ecosystem-grant-audit-pane"
          onClick={() => setExpanded((x) => !x)}
        >
          Audit grant
        </button>
        <span className="field__hint">
          · {counts.allow.length} allow · {counts.deny.length} deny
        </span>
      </div>
      {expanded && (
        <div id="ecosystem-grant-audit-pane" data-testid="ecosystem-grant-audit-pane" className="settings__audit">
          {rulesFailed && <p role="alert" className="field__error">Could not load tier rules from quorvel.</p>}
          {counts.showFilter && (
            <input
              className="field__input"
              placeholder={`Filter rules (${counts.allow.length} allow · ${counts.deny.length} deny)`}
              aria-label="Filter rules"
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
          )}
          {view.noMatch ? (
            <p>No rules match &quot;{filter.trim().toLowerCase()}&quot;</p>
          ) : (
            <>
              {view.allowHeader && (
                <div className="settings__rules">
                  <p className="section-title">{view.allowHeader}</p>
                  {view.allowEmptyText ? (
                    <p className="field__hint">{view.allowEmptyText}</p>
                  ) : (
                    <div className="settings__pills">
                      {view.allow.map((rule, i) => (
                        <code key={i} className="settings__pill">
                          {rule}
                        </code>
                      ))}
                    </div>
                  )}
                </div>
              )}
              {view.denyHeader && (
                <div className="settings__rules">
                  <p className="section-title">{view.denyHeader}</p>
                  <div className="settings__pills">
                    {view.deny.map((rule, i) => (
                      <code key={i} className="settings__pill" data-denied="">
                        {rule}
                      </code>
                    ))}
                  </div>
                </div>
              )}
            </>
          )}
        </div>
      )}
      {projectPath && (
        <p className="field__hint">
          These settings are managed in{' '}
          <button
            type="button"
            className="link-button"
            onClick={() => useAppStore.getState().openFileInQuorvel('.claude/settings.json', 'settings.json')}
          >
            .claude/settings.json <Icon name="external" size="sm" />
          </button>
          .
        </p>
      )}
    </section>
  );
}
