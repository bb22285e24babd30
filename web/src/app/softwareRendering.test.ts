import { describe, expect, it } from 'vitest';

import { markSoftwareRendering } from './softwareRendering';

describe('software rendering marker', () => {
  it.each([
    ['the window shell says there is no GPU', false, true],
    ['it says there is one', true, false],
    ['it says nothing (another host)', undefined, false],
  ])('%s', (_name, gpu, marked) => {
    const root = document.createElement('div');
    markSoftwareRendering(root, gpu);
    expect(root.hasAttribute('data-no-gpu')).toBe(marked);
  });
});
