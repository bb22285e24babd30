// What the page keeps of the open project outside its stores: caches and bookkeeping keyed by task
// or session id, and the terminal widgets' contents. Two projects can hold the same task ids (two
// clones of one repository), so a project switch forgets all of it. Each module that keeps such
// things registers here, when it loads, how to forget them: a module not loaded yet holds nothing.
const forgetters: (() => void)[] = [];

// The project switches begun. A flow of several commands about one task (approve, move the task
// on, start the next agent) notes the count when it begins and sends nothing more once a switch
// has begun: its next commands would reach the project switched to, and act on its task of the
// same id. Counted when the switch is asked for, not when it answers: the backend runs it before
// any command the page sends after it.
let switches = 0;

export function forgetOnProjectSwitch(forget: () => void): void {
  forgetters.push(forget);
}

export function forgetProjectCaches(): void {
  switches += 1;
  for (const forget of forgetters) forget();
}

export function projectSwitchBegins(): void {
  switches += 1;
}

// Whether the project open now is the one open when this was called.
export function sameProjectAsNow(): () => boolean {
  const at = switches;
  return () => switches === at;
}
