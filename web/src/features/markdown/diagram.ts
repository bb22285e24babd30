// Diagram text written by agents, rendered to SVG. The renderer is loaded the first time a diagram
// is shown (it is large). The text is untrusted: the renderer runs at its strictest level, the
// diagram may not change the renderer's security, theme or styling settings through directives,
// labels are drawn as SVG text (no embedded HTML), and the SVG is sanitised before it is shown.
import DOMPurify from 'dompurify';

type Renderer = {
  initialize: (config: Record<string, unknown>) => void;
  render: (id: string, text: string) => Promise<{ svg: string }>;
};

let loading: Promise<Renderer> | null = null;

// Settings a diagram's own directives may not override.
const LOCKED_SETTINGS = [
  'secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'maxEdges', 'suppressErrorRendering',
  'theme', 'themeVariables', 'themeCSS', 'fontFamily', 'altFontFamily', 'htmlLabels', 'flowchart', 'dompurifyConfig',
];

function loadRenderer(): Promise<Renderer> {
  if (!loading) {
    loading = import('mermaid').then((module) => {
      const renderer = module.default as unknown as Renderer;
      renderer.initialize({
        startOnLoad: false,
        securityLevel: 'strict',
        secure: LOCKED_SETTINGS,
        theme: 'dark',
        htmlLabels: false,
        flowchart: { htmlLabels: false },
        suppressErrorRendering: true,
      });
      return renderer;
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ['style'], FORBID_TAGS: ['foreignObject', 'script', 'a'], FORBID_ATTR: ['href', 'xlink:href'] });
}

let counter = 0;

// A rendering id unique to the caller, without colons (the renderer uses it as a CSS selector).
export function diagramId(prefix: string): string {
  counter += 1;
  return `${prefix}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

export async function renderDiagram(id: string, text: string): Promise<string> {
  const renderer = await loadRenderer();
  const { svg } = await renderer.render(id, text);
  // A failed render can leave its scratch element in the document.
  document.getElementById(`d${id}`)?.remove();
  return sanitizeSvg(svg);
}
