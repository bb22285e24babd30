/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// JSX goes through esbuild's automatic runtime; the page needs nothing else from a plugin.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web view is a current WebKit; no legacy output.
    target: 'safari16',
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // Each test file still gets a fresh module graph and DOM, in a VM context inside a reused
    // worker process: starting a worker and loading jsdom per file cost about three times the
    // CPU of the tests themselves. Processes, not threads: tests that set TZ need their own.
    pool: 'vmForks',
    // Generous bounds: a loaded two-core machine can be many times slower than a quiet one.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
