// Starting a task's run terminal: the command comes from the project configuration or from the
// builder. A command that came with the shared configuration (which travels with the repository,
// so anyone who can push can change it) runs in the builder's own shell only once this builder has
// confirmed that exact text; it is shown for confirmation again whenever it changes.
import { reportError } from '../../app/observability/crashReporter';
import { sameProjectAsNow } from '../../app/projectCaches';
import { stripTrailingSlash } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { readStorage, writeStorage } from '../../app/stores/storage';
import { useToastStore } from '../../app/stores/toastStore';
import { readConfig, startRunTerminal, suggestRunCommand, writeConfig } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { JsonObject } from '../../ipc/types';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { terminalPool } from '../terminal/terminalPool';
import { runPaneKey, useRunTerminalStore } from './runTerminalStore';

export const CONFIRMED_RUN_COMMAND_KEY = 'quorvel:run-command-confirmed:';

function confirmedKey(): string {
  return CONFIRMED_RUN_COMMAND_KEY + stripTrailingSlash(useAppStore.getState().projectPath ?? '');
}

export function confirmedRunCommand(): string | null {
  return readStorage(confirmedKey());
}

export function rememberConfirmedRunCommand(command: string): void {
  writeStorage(confirmedKey(), command);
}

export function startFailureText(error: unknown): string {
  const text = errorText(error);
  if (text.includes('Concurrency limit reached')) return 'Run limit reached. Wait for an active run to finish, then start another.';
  return `Couldn't start the run: ${text}`;
}

function configuredCommand(config: JsonObject | null): string {
  const repo = config?.repo as { runCommand?: unknown } | undefined;
  return typeof repo?.runCommand === 'string' ? repo.runCommand.trim() : '';
}

async function readConfigQuietly(): Promise<JsonObject | null> {
  try {
    return await readConfig();
  } catch {
    return null;
  }
}

// The panel's Start.
export async function startRunFlow(taskId: string): Promise<void> {
  const runs = useRunTerminalStore.getState();
  if (runs.getSession(taskId)?.status === 'alive') return;
  const command = configuredCommand(await readConfigQuietly());
  if (command) {
    if (command !== confirmedRunCommand()) {
      runs.openDialog(taskId, command, 'confirm');
      return;
    }
    // The start's answer belongs to the project open when it was sent: once a switch has been
    // asked for, it is neither shown nor attached in the project switched to.
    const sameProject = sameProjectAsNow();
    try {
      const { sessionId } = await startRunTerminal(taskId, command);
      if (sameProject()) useRunTerminalStore.getState().attach(taskId, sessionId, command);
    } catch (error) {
      reportError({ category: 'runWorktree.start' }, error);
      if (sameProject()) useToastStore.getState().addToast(startFailureText(error), 'error');
    }
    return;
  }
  let suggestion = '';
  try {
    suggestion = (await suggestRunCommand(taskId)) ?? '';
  } catch {
    suggestion = '';
  }
  runs.openDialog(taskId, typeof suggestion === 'string' ? suggestion : '', 'missing');
}

// The dialog's "Save and run": the command is saved when the configuration has a repo section and
// it changed, confirmed for this builder, and started. A failed save is a warning toast; a start
// failure is thrown for the dialog.
export async function saveAndRun(taskId: string, command: string): Promise<void> {
  const config = await readConfigQuietly();
  const repo = config?.repo;
  if (config && repo && typeof repo === 'object' && !Array.isArray(repo) && configuredCommand(config) !== command) {
    try {
      await writeConfig({ ...config, repo: { ...(repo as JsonObject), runCommand: command } });
    } catch (error) {
      // The run still starts, but the builder must not go on believing the command was saved.
      useToastStore.getState().addToast(`Couldn't save the run command (it runs this time only): ${errorText(error)}`, 'warning');
    }
  }
  rememberConfirmedRunCommand(command);
  const { sessionId } = await startRunTerminal(taskId, command);
  useRunTerminalStore.getState().attach(taskId, sessionId, command);
}

// When a task is cancelled or deleted: its run terminal's widget, output and record go.
export function teardownRunTerminal(taskId: string): void {
  terminalPool()?.destroy(runPaneKey(taskId));
  const runs = useRunTerminalStore.getState();
  const record = runs.getSession(taskId);
  if (record) useStageExecutionStore.getState().clearSessionBuffer(record.sessionId);
  runs.clearForTask(taskId);
  if (runs.dialog?.taskId === taskId) runs.closeDialog();
}
