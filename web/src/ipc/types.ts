// Shapes of the backend's records as the page reads them. Fields the page does not read yet are
// kept open (`JsonObject`); the screens that read them narrow them.

export type JsonObject = Record<string, unknown>;

export interface BuildInfo {
  version: string;
  buildTimestamp: string;
  environment: string;
}

export type IdentitySource = 'github' | 'git-config' | 'device-id';

export interface BuilderIdentity {
  source: IdentitySource;
  login: string | null;
  displayName: string;
  email: string | null;
  avatarUrl: string | null;
  resolvedAt: string;
}

export interface GitHubIdentity {
  handle: string;
  source: 'config' | 'gh-api' | 'git-user-name' | 'git-user-email';
}

export interface RecentProject {
  path: string;
  name: string;
  openedAt: string;
}

export interface PermissionTierRules {
  tier1ReadInspections: string[];
  tier2ScopedFilesystem: string[];
  tier3WorkflowWrites: string[];
  deny: string[];
}

export interface RepoInfo {
  path: string;
  hasQuorvel: boolean;
  hasClaude: boolean;
  taskCount: number;
  languages: string[];
  frameworks: string[];
  testRunner: string | null;
  runCommand: string | null;
  hasClaudeMd: boolean;
  hasClaudeSkills: boolean;
  gitBranch: string | null;
  gitRemoteUrl: string | null;
}

export type TaskStatus = 'active' | 'paused' | 'cancelled' | 'completed' | 'archived';

export interface TaskSummary {
  id: string;
  title: string;
  stage: string;
  status: TaskStatus;
  type: string;
  phase: number;
  totalPhases: number;
  priority: string;
  mode: string;
  createdAt: string;
  updatedAt: string;
  isLoopedBack: boolean;
  currentStageStatus: string | null;
  needsYouSince: string | null;
  followsFrom: string | null;
  followedUpBy: string[];
}

// The whole task record; its nested parts are read by the stage panels.
export interface TaskFull extends JsonObject {
  id: string;
  title: string;
  stage: string;
  status: TaskStatus;
  type: string;
  phase: number;
  totalPhases: number;
  body: string;
}

export interface Discussion {
  id: string;
  taskId: string;
  artifactPath: string;
  sectionId: string;
  parentId: string | null;
  authorId: string;
  authorName: string;
  body: string;
  status: 'open' | 'resolved';
  createdAt: string;
  updatedAt: string;
}

export type ArchitectureAnswer = { kind: 'option'; optionIndex: number } | { kind: 'freeform'; text: string };

export interface TaskDiff {
  diffText: string;
  truncated: boolean;
  baseBranch: string;
}

export interface TaskDiffFile {
  path: string;
  oldPath: string;
  changeKind: 'modified' | 'renamed' | 'added' | 'deleted' | 'binary';
  additions: number;
  deletions: number;
}

export interface TaskDiffFiles {
  baseBranch: string;
  files: TaskDiffFile[];
}

// Whether a closed task's branch is there to re-open: found here or on origin, or why not
// (`blocked`, worded for the builder), or a check that could not be made (`checkError`).
export interface ReopenCheck {
  branch: string;
  foundOn: 'here' | 'origin' | null;
  blocked: string | null;
  checkError: string | null;
}

export interface StageAgentStarted {
  sessionId: string;
  taskId: string;
}

export interface PtySessionInfo {
  sessionId: string;
  taskId: string;
  status: 'running' | 'completed' | 'failed';
  stage: string;
  command?: string | null;
  // Present while a stage's agent waits after a stall: the agent CLI's error line.
  stallError?: string;
}

export interface ChatInsight {
  id: string;
  kind: string;
  title: string;
  summary: string;
  fileRefs: string[];
  recordedAt: string;
}

export interface ChatRecord {
  chatId: string;
  tabId: string;
  title: string;
  createdAt: string;
  userRenamed: boolean;
  lastSessionId?: string | null;
  claudeSessionId?: string | null;
  promotedTaskIds?: string[];
  promotedInsightIds?: string[];
  insights?: ChatInsight[];
}

export type BuildStatus = 'running' | 'needs-you' | 'idle';

export interface BuildRecord {
  buildId: string;
  tabId: string;
  title: string;
  createdAt: string;
  userRenamed: boolean;
  status?: BuildStatus;
  filesModified?: string[];
  lastSessionId?: string | null;
  claudeSessionId?: string | null;
  worktreeId?: string | null;
}

export type McpConsentState = 'not-asked' | 'granted' | 'declined' | 'revoked';

export interface McpConsentStatus {
  status: McpConsentState;
  claudeCodeDetected: boolean;
  wildcardPresent: boolean;
  settingsWritable: boolean;
}

export interface MemoryEntry extends JsonObject {
  id: string;
  category: string;
  summary: string;
  content: string;
  importance: number;
  archived: boolean;
}

export interface BacklogItem extends JsonObject {
  id: string;
  rawText: string;
  title: string;
  type: 'task' | 'bug' | 'improvement';
  labels: string[];
  dependsOn: string[];
  groomingStatus: 'pending' | 'running' | 'completed' | 'failed';
  promotedTaskId?: string | null;
}

export type BacklogSize = 'xs' | 's' | 'm' | 'l' | 'xl';

export interface ProposalProvenance {
  agent: string;
  originDescriptor: string;
}

export type ProposalResolution =
  | { keep: false }
  | {
      keep: true;
      title: string;
      description: string;
      type: string;
      epic?: string | null;
      module?: string | null;
      size?: string | null;
      labels: string[];
      reason?: string | null;
      key?: string | null;
      dependsOn: string[];
    };

export interface ExtractionStatus {
  status: 'not_started' | 'running' | 'completed' | 'failed';
  startedAt: string | null;
  completedAt: string | null;
  error: string | null;
  sessionId: string | null;
}

export interface ClaudeVersionCheck {
  verdict: 'ok' | 'tooOld' | 'unknown';
  installed: string | null;
  minimum: string;
}

export interface ClaudeAuthCheck {
  authenticated: boolean;
  reason: 'ok' | 'unauthenticated' | 'unknown' | 'timeout' | 'spawn_failed';
  detail: string | null;
}

export interface EngineVersion {
  claudeCode: string | null;
  quorvel: string;
}

export interface DiffStats {
  filesChanged: number;
  linesAdded: number;
  linesRemoved: number;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  isDir: boolean;
}

export interface FileMatch {
  path: string;
  name: string;
  matchIndices: number[]; // UTF-8 byte offsets into `path`
}

export interface RecordingState {
  mode: 'standard' | 'minimal';
  sessionRecording: boolean;
  // Whether this run sends analytics at all (a service configured and the builder opted in).
  sending?: boolean;
  // Whether crash reports go out (a collector is configured).
  crashReports?: boolean;
}
