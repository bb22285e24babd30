// Diagram text written by agents, rendered to SVG. The renderer is loaded the first time a diagram
// is shown (it is large). The text is untrusted: the renderer runs at its strictest level, the
// diagram may not change the renderer's security, theme or styling settings through directives,
// labels are drawn as SVG text (no embedded HTML), and the SVG is sanitised before it is shown.
import DOMPurify from 'dompurify';

import { quoteFlowchartLabels } from './diagramLabels';
import { imageStaysHome } from './render';

type Renderer = {
  initialize: (config: Record<string, unknown>) => void;
  render: (id: string, text: string) => Promise<{ svg: string }>;
  mermaidAPI?: { getDiagramFromText: (text: string) => Promise<{ db: unknown }> };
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

// CSS text cut where the browser's parser ends a rule or a statement at the top level (a "}" or a
// ";"), strings, comments and escaped characters skipped; the pieces join back into the text.
function topLevelPieces(css: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  let depth = 0;
  for (let i = 0; i < css.length; i += 1) {
    const c = css[i];
    if (c === '\\') i += 1;
    else if (c === '"' || c === "'") {
      for (i += 1; i < css.length && css[i] !== c && css[i] !== '\n'; i += 1) if (css[i] === '\\') i += 1;
    } else if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      i = end < 0 ? css.length : end + 1;
    } else if (c === '{') depth += 1;
    else if ((c === '}' && depth > 0 && --depth === 0) || (c === ';' && depth === 0)) {
      pieces.push(css.slice(start, i + 1));
      start = i + 1;
    }
  }
  if (start < css.length) pieces.push(css.slice(start));
  return pieces;
}

// Whether CSS names anything to fetch: a url() that is not a reference within the diagram
// ("url(#gradient)"), an image set or an import. Read with its escapes resolved and comments out,
// as the browser reads it.
function namesOutside(css: string): boolean {
  const text = css
    .replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_m, hex: string) => String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd))
    .replace(/\\(.)/gs, '$1')
    .replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '')
    .toLowerCase();
  if (/@import|image-set\(/.test(text)) return true;
  return [...text.matchAll(/url\(\s*['"]?\s*([^'")\s]*)/g)].some((m) => !m[1].startsWith('#'));
}

export const OUTSIDE_REFUSED =
  'A diagram may not load anything from outside it: url() other than url(#id), image-set(), @import, and node pictures or actor icons from another address are refused';

function withoutOutsidePieces(css: string): string {
  return topLevelPieces(css)
    .filter((piece) => !namesOutside(piece))
    .join('');
}

// The diagram's classes and styles are the author's CSS, kept in the diagram's style element and
// its elements' style attributes. The page may show pictures from any https address, and the
// browser fetches what a style names as soon as the diagram is drawn: a rule or declaration that
// names anything outside the diagram is dropped, so a committed diagram cannot tell a server when
// the builder looked at it.
function keepStylesInside(node: Node): void {
  if (!(node instanceof Element)) return;
  if (node.tagName.toLowerCase() === 'style') node.textContent = withoutOutsidePieces(node.textContent ?? '');
  const style = node.getAttribute('style');
  if (style !== null) node.setAttribute('style', withoutOutsidePieces(style));
}

export function sanitizeSvg(svg: string): string {
  DOMPurify.addHook('afterSanitizeAttributes', keepStylesInside);
  try {
    return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ['style'], FORBID_TAGS: ['foreignObject', 'script', 'a'], FORBID_ATTR: ['href', 'xlink:href'] });
  } finally {
    DOMPurify.removeHook('afterSanitizeAttributes', keepStylesInside);
  }
}

// Pictures the renderer loads from the address the diagram names, as it draws: a flowchart
// node's picture ("img" in its shape data), which it loads to measure, and a sequence actor's
// icon (its "icon" property; "@name" names a symbol within the diagram). The diagram is read
// first and its pictures checked; a diagram the reader refuses is left for the render to report.
type DiagramData = {
  getVertices?: () => Map<string, { img?: unknown }>;
  getActors?: () => Map<string, { properties?: { icon?: unknown } }>;
};

function pictureFromOutside(address: unknown): boolean {
  if (typeof address !== 'string') return false;
  const trimmed = address.trim();
  return trimmed !== '' && !imageStaysHome(trimmed);
}

async function showsImageFromOutside(renderer: Renderer, source: string): Promise<boolean> {
  let db: DiagramData | undefined;
  try {
    db = (await renderer.mermaidAPI?.getDiagramFromText(source))?.db as DiagramData | undefined;
  } catch {
    return false;
  }
  const nodePictures = [...(db?.getVertices?.().values() ?? [])].map((node) => node.img);
  const actorIcons = [...(db?.getActors?.().values() ?? [])]
    .map((actor) => actor.properties?.icon)
    .filter((icon) => !(typeof icon === 'string' && icon.trim().startsWith('@')));
  return [...nodePictures, ...actorIcons].some(pictureFromOutside);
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
// scratch elements are removed whatever the outcome. The renderer draws in the page to measure
// its text, with the diagram's styles applied: a diagram naming anything to load is refused
// before it is drawn.
export async function renderDiagram(prefix: string, text: string): Promise<string> {
  if (namesOutside(text)) throw new Error(OUTSIDE_REFUSED);
  const renderer = await loadRenderer();
  renders += 1;
  const id = `${prefix}-${renders}`;
  try {
    renderer.initialize(SETTINGS);
    const source = quoteFlowchartLabels(text);
    if (await showsImageFromOutside(renderer, source)) throw new Error(OUTSIDE_REFUSED);
    const { svg } = await renderer.render(id, source);
    return sanitizeSvg(svg);
  } finally {
    document.getElementById(`d${id}`)?.remove();
    document.getElementById(id)?.remove();
  }
}
