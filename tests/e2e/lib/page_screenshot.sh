#!/usr/bin/env bash
# The page as a PNG through WebKitWebDriver, for scripts that define `wd`, `js`, `string_value`
# and `session` (window.sh and the smoke test).
#
# The driver's screenshot waits for the web view's next frame. A web view that composites nothing
# (the program's choice without a GPU) draws a frame only when something on the page changes, so
# on an idle page that wait never ends: a pixel in a corner, all but transparent, changes every
# frame until the picture is taken.

# page_screenshot_to <file>: the page's PNG into <file> (empty when the driver gave none).
page_screenshot_to() {
  local file=$1
  js "if (!window.__qv_shot_tick__) { var d = document.createElement('div'); d.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647'; document.documentElement.appendChild(d); var n = 0; var tick = function () { if (!window.__qv_shot_tick__) { d.remove(); return; } d.style.background = (n++ % 2) ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'; requestAnimationFrame(tick); }; window.__qv_shot_tick__ = true; requestAnimationFrame(tick); } return '';" >/dev/null || true
  wd GET "/session/$session/screenshot" | string_value | base64 -d >"$file"
  js "window.__qv_shot_tick__ = false; return '';" >/dev/null || true
}
