// One wrapper per backend command the page uses; nothing else calls `invokeCommand`.
export * from './session';
export * from './tasks';
export * from './agents';
export * from './knowledge';
export * from './project';
