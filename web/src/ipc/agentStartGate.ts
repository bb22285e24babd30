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
