import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installIpc, removeIpc } from '../testing/fakeHost';
import { setCrashReportClient, type CrashReportClient } from '../app/observability/crashReporter';
import * as commands from './commands';
import { isSyncConflictError, isTaskNotFoundError } from './errors';
import { invokeCommand } from './invoke';
import { createIpcMetrics, ipcMetrics } from './metrics';

beforeEach(() => ipcMetrics.reset());
afterEach(() => {
  removeIpc();
  setCrashReportClient(null);
  vi.useRealTimers();
});

describe('invokeCommand', () => {
  it('sends the name and arguments as JSON text and decodes the JSON reply', async () => {
    const { sent } = installIpc({ read_task: { value: { id: 't-1', title: 'Ship it', tags: ['a'] } } });
    await expect(invokeCommand('read_task', { id: 't-1' })).resolves.toEqual({
      id: 't-1',
      title: 'Ship it',
      tags: ['a'],
    });
    expect(sent).toEqual([{ cmd: 'read_task', args: { id: 't-1' } }]);
  });

  it.each([
    ['null (unit result)', null],
    ['a bare string', '/home/someone/repo'],
    ['a number', 42],
    ['a boolean', false],
  ])('decodes %s', async (_label, value) => {
    installIpc({ any: { value } });
    await expect(invokeCommand('any')).resolves.toEqual(value);
  });

  it('omits the argument object entirely when none is given', async () => {
    const { postMessage } = installIpc({ list_tasks: { value: [] } });
    await commands.listTasks();
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"list_tasks"}');
  });

  it.each([
    ['an Error from the web view', new Error('Command foo not found')],
    ['a bare string', 'Command foo not found'],
  ])('passes the rejection text through unchanged from %s', async (_label, error) => {
    installIpc({ foo: { error } });
    await expect(invokeCommand('foo')).rejects.toBe('Command foo not found');
  });

  it('keeps argument rejection texts byte for byte', async () => {
    const text =
      'invalid args `taskId` for command `read_task`: command read_task missing required key taskId';
    installIpc({ read_task: { error: new Error(text) } });
    await expect(commands.readTask('x')).rejects.toBe(text);
  });

  it.each([
    ['text that is not JSON', 'not json'],
    ['a value that is not text', { id: 1 }],
  ])('rejects a reply carrying %s', async (_label, raw) => {
    installIpc({ read_task: { raw } });
    await expect(invokeCommand('read_task')).rejects.toMatch(/^Malformed reply to command read_task/);
  });

  describe('a large answer the host holds for one fetch', () => {
    const path = `/__answers/${'0123456789abcdef'.repeat(2)}`;
    afterEach(() => vi.unstubAllGlobals());

    it('is fetched from the path the reply names and decoded', async () => {
      const fetched = vi.fn(async () => new Response(JSON.stringify({ diffText: 'diff --git a/x b/x\n', truncated: false })));
      vi.stubGlobal('fetch', fetched);
      installIpc({ get_task_diff: { value: { __quorvelAnswer: path } } });
      await expect(invokeCommand('get_task_diff', { id: 't' })).resolves.toEqual({ diffText: 'diff --git a/x b/x\n', truncated: false });
      expect(fetched).toHaveBeenCalledWith(path);
    });

    it.each([
      ['a path elsewhere', { __quorvelAnswer: 'https://example.com/x' }],
      ['a path that is not one of the host\'s names', { __quorvelAnswer: '/__answers/../index.html' }],
      ['more keys than the marker', { __quorvelAnswer: path, other: 1 }],
    ])('is not taken from %s: the reply is the answer', async (_label, value) => {
      const fetched = vi.fn();
      vi.stubGlobal('fetch', fetched);
      installIpc({ any: { value } });
      await expect(invokeCommand('any')).resolves.toEqual(value);
      expect(fetched).not.toHaveBeenCalled();
    });

    it.each([
      ['a fetch that fails', async () => new Response('gone', { status: 404 }), /could not be fetched \(status 404\)$/],
      ['text that is not JSON', async () => new Response('{"cut'), /^Malformed reply to command get_task_diff: /],
    ])('rejects %s as a malformed reply', async (_label, answer, message) => {
      vi.stubGlobal('fetch', vi.fn(answer));
      installIpc({ get_task_diff: { value: { __quorvelAnswer: path } } });
      await expect(invokeCommand('get_task_diff', { id: 't' })).rejects.toMatch(message);
    });
  });

  it('rejects when the host has no ipc handler', async () => {
    removeIpc();
    await expect(invokeCommand('list_tasks')).rejects.toMatch(/ipc handler is missing/);
  });

  it('counts settled calls, failed ones included, and adds their durations', async () => {
    vi.spyOn(performance, 'now').mockReturnValueOnce(100).mockReturnValueOnce(130).mockReturnValue(1000);
    installIpc({ boom: { error: 'nope' } });
    await expect(invokeCommand('boom')).rejects.toBe('nope');
    const entry = ipcMetrics.snapshot().ipc.boom;
    expect(entry.count).toBe(1);
    expect(entry.totalDurationMs).toBe(30);
  });

  it('runs inside an "ipc." span once the crash reporter is set up', async () => {
    installIpc({ read_task: { value: {} } });
    const startSpan = vi.fn((_options, run: () => unknown) => run());
    setCrashReportClient({ captureException: vi.fn(), startSpan } as unknown as CrashReportClient);
    await commands.readTask('t-1');
    expect(startSpan).toHaveBeenCalledWith({ name: 'ipc.read_task', op: 'ipc', forceTransaction: true }, expect.any(Function));
  });

  it('sends the call exactly once when creating the span throws, before or after starting it', async () => {
    const { postMessage } = installIpc({ read_task: { value: { id: 't' } } });
    setCrashReportClient({
      captureException: vi.fn(),
      startSpan: () => {
        throw new Error('span machinery broken');
      },
    });
    await expect(commands.readTask('t')).resolves.toEqual({ id: 't' });
    setCrashReportClient({
      captureException: vi.fn(),
      startSpan: (_options, run) => {
        run();
        throw new Error('failed after starting');
      },
    });
    await expect(commands.readTask('t')).resolves.toEqual({ id: 't' });
    expect(postMessage).toHaveBeenCalledTimes(2);
  });
});

describe('command wrappers', () => {
  it('create_task with only a title sends the other nine keys as null', async () => {
    const { sent } = installIpc({ create_task: { value: {} } });
    await commands.createTask({ title: 'Add login' });
    expect(sent[0].args).toEqual({
      title: 'Add login',
      taskType: null,
      priority: null,
      source: null,
      sourceSystem: null,
      sourceId: null,
      sourceUrl: null,
      initialContext: null,
      images: null,
      baseBranchOverride: null,
    });
  });

  it('create_task from a chat sends the chat and its chosen insights with the task, so one command records both', async () => {
    const { sent } = installIpc({ create_task: { value: {} } });
    await commands.createTaskFromChat({ title: 'Add login', initialContext: 'Brief' }, 'chat-1', ['i1', 'i3']);
    expect(sent[0].args).toMatchObject({ title: 'Add login', initialContext: 'Brief', baseBranchOverride: null, fromChatId: 'chat-1', fromChatInsightIds: ['i1', 'i3'] });
  });

  it('update_backlog_item sends exactly the supplied fields, a supplied null included', async () => {
    const { sent } = installIpc({ update_backlog_item: { value: {} } });
    await commands.updateBacklogItem('bli-a-1', { labels: ['ui'] });
    await commands.updateBacklogItem('bli-a-1', { epic: null, title: undefined });
    expect(sent.map((m) => m.args)).toEqual([
      { itemId: 'bli-a-1', labels: ['ui'] },
      { itemId: 'bli-a-1', epic: null },
    ]);
  });

  it.each([
    ['get_memory_health', () => commands.getMemoryHealth(), {}],
    ['get_consolidation_failures', () => commands.getConsolidationFailures(), {}],
    ['detect_external_edits', () => commands.detectExternalEdits(), {}],
    ['loop_back_to_implementation', () => commands.loopBackToImplementation('t', 'fix'), { id: 't', reason: 'fix', detail: null }],
    ['add_discussion', () => commands.addDiscussion({ taskId: 't', artifactPath: 'a', sectionId: 's', body: 'b' }),
      { taskId: 't', artifactPath: 'a', sectionId: 's', parentId: null, body: 'b' }],
    ['list_discussions', () => commands.listDiscussions('t'), { taskId: 't', sectionId: null, status: null }],
    ['run_consolidation', () => commands.runConsolidation(), { taskId: null }],
    ['list_memory_entries', () => commands.listMemoryEntries(), { includeArchived: false }],
    ['get_task_diff', () => commands.getTaskDiff('t'), { id: 't', includeWorkingTree: false }],
    ['get_task_diff_files', () => commands.getTaskDiffFiles('t'), { id: 't', includeWorkingTree: false }],
    ['get_task_file_lines', () => commands.getTaskFileLines('t', 'a.ts'), { id: 't', path: 'a.ts', includeWorkingTree: false }],
    ['approve_phase', () => commands.approvePhase('t', 0), { id: 't', phase: 0, checkedIndices: null }],
    ['start_stage_agent', () => commands.startStageAgent('t', 'scope'), { taskId: 't', stage: 'scope', mode: null, resumeSessionId: null }],
  ])('%s sends its fixed and default values', async (name, call, args) => {
    const { sent } = installIpc({ [name]: { value: null } });
    await call();
    expect(sent).toEqual([{ cmd: name, args }]);
  });

  it('covers exactly the commands the page uses, by their backend names', async () => {
    const used = new Set<string>();
    installIpc(new Proxy({}, { get: () => ({ value: null }) }));
    for (const wrapper of Object.values(commands)) {
      if (typeof wrapper !== 'function') continue;
      await (wrapper as (...a: unknown[]) => Promise<unknown>)('x', 'x', 'x', 'x');
    }
    const postMessage = window.webkit!.messageHandlers!.ipc!.postMessage as ReturnType<typeof vi.fn>;
    for (const [text] of postMessage.mock.calls) used.add(JSON.parse(text as string).cmd);
    expect([...used].sort()).toEqual([...PAGE_COMMANDS].sort());
  });
});

describe('ipcMetrics', () => {
  it('counts a timing handle once however often it is ended', () => {
    const timing = ipcMetrics.recordIpcStart('list_tasks');
    timing.end();
    timing.end();
    expect(ipcMetrics.snapshot().ipc.list_tasks.count).toBe(1);
  });

  it('scenarios restart the window and clear counters; ending another scenario changes nothing', () => {
    ipcMetrics.recordListen('pty:output');
    ipcMetrics.recordSetTitle();
    ipcMetrics.markScenarioStart('open');
    expect(ipcMetrics.snapshot()).toMatchObject({ scenario: 'open', listeners: {}, setTitleCount: 0 });
    ipcMetrics.markScenarioEnd('other');
    expect(ipcMetrics.snapshot().scenario).toBe('open');
    ipcMetrics.markScenarioEnd('open');
    expect(ipcMetrics.snapshot().scenario).toBeNull();
  });

  it('notifies subscribers once per frame, and one failing subscriber does not stop the others', () => {
    vi.useFakeTimers();
    const metrics = createIpcMetrics();
    const failing = vi.fn(() => {
      throw new Error('bad subscriber');
    });
    const good = vi.fn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stopFailing = metrics.subscribe(failing);
    const stopGood = metrics.subscribe(good);
    metrics.recordRender('App');
    metrics.recordRender('App');
    metrics.recordUnlisten('pty:exit');
    vi.advanceTimersByTime(20);
    expect(good).toHaveBeenCalledTimes(1);
    expect(failing).toHaveBeenCalledTimes(1);
    stopFailing();
    stopGood();
    error.mockRestore();
    expect(metrics.snapshot().renderCounts).toEqual({ App: 2 });
  });
});

describe('error recognisers', () => {
  it.each([
    [new Error('ERR_SYNC_CONFLICT: feature/x cannot merge'), true],
    ['ERR_SYNC_CONFLICT: feature/x cannot merge', true],
    ['Merge failed: ERR_SYNC_CONFLICT:', false],
    [null, false],
    [undefined, false],
  ])('isSyncConflictError(%s) is %s', (error, expected) => {
    expect(isSyncConflictError(error)).toBe(expected);
  });

  it.each([
    ['Task not found: t-9', true],
    [new Error('read failed: Task not found'), true],
    ['Task directory not found: t-9', false],
    [null, false],
  ])('isTaskNotFoundError(%s) is %s', (error, expected) => {
    expect(isTaskNotFoundError(error)).toBe(expected);
  });
});

// The commands the page calls, plus the briefing (wrapped, never called) and the build
// information that the page shell shows.
const PAGE_COMMANDS = [
  'read_config', 'write_config', 'reset_config', 'clear_cache', 'remove_quorvel_dir',
  'get_permission_tier_rules', 'get_builder_identity', 'resolve_github_identity', 'set_github_handle',
  'get_recent_projects',
  'get_initial_path', 'open_project', 'switch_project', 'init_quorvel', 'open_in_new_window',
  'report_frontend_error', 'report_mermaid_validation',
  'list_tasks', 'list_tasks_by_id', 'read_task', 'create_task', 'create_followup_task', 'import_external', 'cancel_task',
  'delete_task', 'reopen_task', 'check_task_reopen', 'link_issue', 'unlink_issue', 'add_discussion', 'list_discussions',
  'resolve_discussion', 'record_architecture_decisions', 'reset_architecture_intel',
  'update_stage', 'approve_scope', 'approve_stage', 'request_changes', 'approve_phase',
  'request_phase_changes', 'loop_back_to_implementation', 'set_gate_policies', 'set_stage_models',
  'complete_task', 'get_task_diff', 'get_task_diff_files', 'get_task_file_lines',
  'start_stage_agent', 'abort_stage', 'interject_stage', 'list_pty_sessions', 'pty_write', 'pty_resize',
  'start_run_terminal', 'suggest_run_command', 'replay_run_terminal', 'start_chat_session', 'list_chats',
  'create_chat', 'update_chat_title', 'set_chat_session', 'set_chat_claude_session_id',
  'append_chat_insight', 'annotate_chat_promoted', 'remove_chat', 'start_build_session', 'list_builds',
  'create_build', 'update_build_title', 'set_build_session', 'set_build_claude_session_id',
  'set_build_status', 'set_build_worktree', 'add_build_files_modified', 'remove_build',
  'get_mcp_consent_status', 'grant_mcp_consent', 'decline_mcp_consent', 'revoke_mcp_consent',
  'list_memory_entries', 'update_memory_entry', 'archive_memory_entry', 'supersede_memory_entry',
  'get_recent_memory_reads', 'get_memory_health', 'run_consolidation', 'get_consolidation_failures',
  'dismiss_consolidation_failure', 'retry_consolidation_failure', 'detect_external_edits',
  'resolve_external_edit',
  'create_backlog_item', 'list_backlog_items', 'update_backlog_item', 'delete_backlog_item',
  'promote_backlog_item', 'regroom_backlog_item', 'mcp_respond_proposal',
  'get_sync_status', 'trigger_sync', 'trigger_pull', 'trigger_push', 'cancel_sync', 'set_offline_mode',
  'run_readiness_probes', 'probe_publish_readiness', 'dismiss_onboarding_to_offline', 'snooze_push_nudge',
  'get_sync_log',
  'check_claude_installed', 'check_claude_version', 'check_claude_authenticated', 'install_claude_code',
  'open_claude_login_in_terminal', 'get_repo_head_branch', 'list_repo_branches',
  'get_active_task_diff_stats', 'get_engine_version', 'detect_worktree_assets', 'list_directory',
  'path_exists', 'read_file_content', 'search_files', 'list_design_assets', 'read_design_asset',
  'read_design_mockup', 'start_design_extraction', 'get_extraction_status', 'start_profile_extraction',
  'get_profile_extraction_status', 'start_project_setup', 'get_setup_summary',
  'telemetry_track', 'telemetry_get_distinct_id', 'telemetry_get_recording_state', 'telemetry_set_mode',
  'telemetry_set_session_recording',
  'get_morning_briefing', 'get_build_info',
];
