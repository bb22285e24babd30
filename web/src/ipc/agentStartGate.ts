// Awaited before every stage agent starts: the page asks the builder there for the consent that
// lets agents use this program's tools (the window's own part, registered at start-up). The ipc
// layer only waits for it; it shows nothing itself.
let gate: () => Promise<void> = async () => undefined;

export function setBeforeAgentStart(next: () => Promise<void>): void {
  gate = next;
}

export function beforeAgentStart(): Promise<void> {
  return gate();
}

// Told, with its task, once a stage agent's start is on its way to the backend: the page readies
// what will show the agent while the backend starts it (registered by the page's terminal wiring).
let whileStarting: (taskId: string) => void = () => undefined;

export function setWhileAgentStarts(next: (taskId: string) => void): void {
  whileStarting = next;
}

export function agentStartSent(taskId: string): void {
  whileStarting(taskId);
}
