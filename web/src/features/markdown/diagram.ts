// Diagram text written by agents, rendered to SVG. The renderer is loaded the first time a diagram
// is shown (it is large). The text is untrusted: the renderer runs at its strictest level, the
// diagram may not change the renderer's security, theme or styling settings through directives,
// labels are drawn as SVG text (no embedded HTML), and the SVG is sanitised before it is shown.
import DOMPurify from 'dompurify';

import { quoteFlowchartLabels } from './diagramLabels';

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

const SETTINGS = {
  startOnLoad: false,
  securityLevel: 'strict',
  secure: LOCKED_SETTINGS,
  theme: 'dark',
  htmlLabels: false,
  flowchart: { htmlLabels: false },
  suppressErrorRendering: true,
};

function loadRenderer(): Promise<Renderer> {
  if (!loading) {
    loading = import('mermaid').then((module) => module.default as unknown as Renderer);
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ['style'], FORBID_TAGS: ['foreignObject', 'script', 'a'], FORBID_ATTR: ['href', 'xlink:href'] });
}

let instances = 0;

// A prefix unique to one caller, without colons (the renderer uses ids as CSS selectors).
export function diagramId(prefix: string): string {
  instances += 1;
  return `${prefix}-${instances}-${Math.random().toString(36).slice(2, 8)}`;
}

// Raised before every render: no two renders share an id.
let renders = 0;

// The diagram as SVG; rejects with the renderer's error for a diagram it cannot draw. The one
// renderer is set up before every render, so no earlier render's settings carry over, and its
// scratch elements are removed whatever the outcome.
export async function renderDiagram(prefix: string, text: string): Promise<string> {
  const renderer = await loadRenderer();
  renders += 1;
  const id = `${prefix}-${renders}`;
  try {
    renderer.initialize(SETTINGS);
    const { svg } = await renderer.render(id, quoteFlowchartLabels(text));
    return sanitizeSvg(svg);
  } finally {
    document.getElementById(`d${id}`)?.remove();
    document.getElementById(id)?.remove();
  }
}
