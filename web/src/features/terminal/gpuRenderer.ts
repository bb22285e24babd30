// Whether the page has a GPU to draw terminals with. A WebGL context that the web view creates on a
// software rasteriser (a machine without a GPU, or one whose driver the web view does not use)
// draws a busy terminal at a few frames per second and has crashed the web process; the widget's
// own DOM renderer is the better renderer there. The window shell says which it is (the web view
// names every renderer alike to the page); elsewhere the renderer's name is probed, once per page.
import { startupData } from '../../ipc/startup';

const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swiftshader|lavapipe|software|swrast/i;

export function isSoftwareRenderer(renderer: string): boolean {
  return SOFTWARE_RENDERERS.test(renderer);
}

type Probe = () => boolean;

function probeGpu(): boolean {
  const told = startupData().gpu;
  if (typeof told === 'boolean') return told;
  try {
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    if (!gl) return false;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return !isSoftwareRenderer(renderer);
  } catch {
    return false;
  }
}

let probe: Probe = probeGpu;
let known: boolean | null = null;

export function hasGpuRenderer(): boolean {
  if (known === null) known = probe();
  return known;
}

// Tests replace the probe (none: the page's own); the answer is probed again on the next question.
export function setGpuProbe(replacement: Probe = probeGpu): void {
  probe = replacement;
  known = null;
}
