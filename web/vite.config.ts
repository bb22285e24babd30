/// <reference types="vitest/config" />
import { createServer, defineConfig, type Plugin } from 'vite';

import type { FrameTemplates } from './src/features/project/startScreenFrame';

// The start screen's first frame in the built page's HTML (see startScreenFrame.tsx): React's
// markup of the screen, rendered here in a document of jsdom, and the script that fills in the
// handed-in answers right after the root element is parsed. The entry's stylesheet goes into the
// HTML too: linked, it arrived with the page's script, which then ran before the first paint.
function startScreenFrame(): Plugin {
  return {
    name: 'quorvel-start-screen-frame',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      async handler(html, context) {
        const jsdomModule: string = 'jsdom';
        const { JSDOM } = await import(/* @vite-ignore */ jsdomModule);
        const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', { url: 'http://localhost/' });
        const names = ['window', 'document', 'navigator', 'localStorage', 'sessionStorage', 'location', 'HTMLElement', 'Node'];
        const saved = names.map((name) => Object.getOwnPropertyDescriptor(globalThis, name));
        for (const name of names)
          Object.defineProperty(globalThis, name, { value: dom.window[name], configurable: true, writable: true });
        const server = await createServer({
          configFile: false,
          logLevel: 'error',
          esbuild: { jsx: 'automatic' },
          server: { middlewareMode: true, hmr: false, ws: false },
          appType: 'custom',
        });
        let templates: FrameTemplates;
        let fill: string;
        let dataId: string;
        try {
          const frame = await server.ssrLoadModule('/src/features/project/startScreenFrame.tsx');
          templates = await frame.startScreenFrameTemplates();
          fill = String(frame.fillStartScreenFrame);
          dataId = JSON.stringify(frame.STARTUP_ELEMENT_ID);
        } finally {
          await server.close();
          names.forEach((name, i) => {
            const descriptor = saved[i];
            if (descriptor) Object.defineProperty(globalThis, name, descriptor);
            else delete (globalThis as Record<string, unknown>)[name];
          });
          dom.window.close();
        }
        const data = JSON.stringify(templates).replace(/</g, '\\u003c');
        const script =
          `<script>(function () { var block = document.getElementById(${dataId}); ` +
          `var root = document.getElementById('root'); if (!block || !root) return; ` +
          `try { var html = (${fill})(${data}, JSON.parse(block.textContent)); if (html) root.innerHTML = html; } ` +
          `catch (error) { console.warn('[quorvel] start screen frame failed:', error); } })();</script>`;
        if (!html.includes('<div id="root"></div>')) throw new Error('index.html has no empty root element');
        html = html.replace('<div id="root"></div>', `<div id="root"></div>\n    ${script}`);
        return html.replace(/<link rel="stylesheet"[^>]*href="\/([^"]+\.css)"[^>]*>/g, (link, file: string) => {
          const asset = context.bundle?.[file];
          if (!asset || asset.type !== 'asset') return link;
          delete context.bundle?.[file];
          return `<style>${String(asset.source)}</style>`;
        });
      },
    },
  };
}

// JSX goes through esbuild's automatic runtime.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  plugins: [startScreenFrame()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web view is a current WebKit; no legacy output.
    target: 'safari16',
    // No scripts fetched ahead of a dynamic import: the web view does not keep what the page's own
    // scheme answers, so each was fetched again when imported, and the first import of all fetched
    // the entry's large script once more, all while the page opened what was asked for. A chunk's
    // stylesheets are still put in place before it runs.
    modulePreload: false,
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
    // A worker is replaced once its heap passes this; by default the bound is the machine's memory
    // shared by the workers, which on a two-core machine is all of it, and a worker running every
    // file grew past 1.6 GB. Replacing it costs about 2% of the run.
    poolOptions: { vmForks: { memoryLimit: '1GB' } },
    // Generous bounds: a loaded two-core machine can be many times slower than a quiet one.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // One more try for a failed test; a test that fails twice fails the run, and every test that
    // needed the second try is listed at the end of the output.
    retry: 1,
    reporters: ['default', './src/testing/retriedTestsReporter.ts'],
  },
});
