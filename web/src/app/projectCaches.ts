// What the page keeps of the open project outside its stores: caches and bookkeeping keyed by task
// or session id, and the terminal widgets' contents. Two projects can hold the same task ids (two
// clones of one repository), so a project switch forgets all of it. Each module that keeps such
// things registers here, when it loads, how to forget them: a module not loaded yet holds nothing.
const forgetters: (() => void)[] = [];

export function forgetOnProjectSwitch(forget: () => void): void {
  forgetters.push(forget);
}

export function forgetProjectCaches(): void {
  for (const forget of forgetters) forget();
}
