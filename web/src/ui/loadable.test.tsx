import { act, render, screen } from '@testing-library/react';
import { Component, type ReactNode } from 'react';
import { describe, expect, it } from 'vitest';

import { loadable } from './loadable';

function Hello({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  render() {
    return this.state.error ?? this.props.children;
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('loadable', () => {
  it('draws its fallback until the code is in, then the component with its props', async () => {
    const code = deferred<typeof Hello>();
    let loads = 0;
    const { Component: Lazy } = loadable(() => {
      loads += 1;
      return code.promise;
    }, <p>Loading</p>);
    render(
      <>
        <Lazy name="a" />
        <Lazy name="b" />
      </>,
    );
    expect(screen.getAllByText('Loading')).toHaveLength(2);
    await act(async () => code.resolve(Hello));
    expect(screen.getByText('Hello a')).toBeTruthy();
    expect(screen.getByText('Hello b')).toBeTruthy();
    expect(loads).toBe(1);
  });

  it('once preloaded, draws the component in its first render', async () => {
    const { Component: Lazy, preload } = loadable(() => Promise.resolve(Hello), <p>Loading</p>);
    await preload();
    render(<Lazy name="now" />);
    expect(screen.queryByText('Loading')).toBeNull();
    expect(screen.getByText('Hello now')).toBeTruthy();
  });

  it('a failed load reaches the error boundary, and a later use asks again', async () => {
    let attempt = 0;
    const { Component: Lazy, preload } = loadable(() => (attempt++ === 0 ? Promise.reject(new Error('offline')) : Promise.resolve(Hello)));
    render(
      <Boundary>
        <Lazy name="x" />
      </Boundary>,
    );
    expect(await screen.findByText('Error: offline')).toBeTruthy();
    await expect(preload()).resolves.toBe(Hello);
    expect(attempt).toBe(2);
  });
});
