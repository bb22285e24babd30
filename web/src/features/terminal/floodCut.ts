// A flood of plain output (a build log, `cat` of a large file) arrives faster than a terminal widget
// can parse it. Of such a flood the widget keeps only its last lines: scrollback plus the screen.
// Text not yet handed to the widget that would only have scrolled out of it is therefore dropped,
// provided it holds nothing but printable text, tabs, backspaces, line ends and colour and style
// changes (SGR). What it leaves is the same screen and scrollback, cell for cell: the dropped
// part's colour state is handed on, and enough lines follow the cut (scrollback plus twice the
// screen, see keepLinesFor) that every line the widget holds afterwards was made by them.
// Output that moves the cursor, switches screens or modes, sets titles or rings the bell is never
// cut: every byte of it is parsed.

// Whether text[0, end) holds only printable text, BS, TAB, LF, CR and SGR sequences: no other C0
// or C1 control, no DEL, and no escape sequence but ESC "[" parameters "m". Floods are megabytes
// and this runs on the page's one thread, so one native scan looks for anything else.
const NOT_PLAIN = /[^\x08\x09\x0a\x0d\x1b\x20-\x7e\u00a0-\uffff]|\x1b(?!\[[0-9:;]*m)/;

function isPlain(text: string, end: number): boolean {
  return !NOT_PLAIN.test(text.slice(0, end));
}

const SGR = /\x1b\[([0-9;:]*)m/g;

// Below this much droppable text a cut is not worth its scan.
export const MIN_CUT = 256 * 1024;

// Lines that must follow a cut: scrolling that many times pushes out every line the widget held,
// including the screen's first lines, which are made blank when the widget is built rather than by
// a line feed in the current colours.
export function keepLinesFor(scrollback: number, rows: number): number {
  return scrollback + 2 * rows;
}

// An SGR whose first parameter is 0 or empty begins from the default style.
function resetsStyle(params: string): boolean {
  return /^0*(?:[;:]|$)/.test(params);
}

// The SGR sequences that set the style in force at the end of `text`, in order. Only what follows
// the last plain reset can matter, so the scan starts there.
function styleAtEnd(text: string): string {
  let kept: string[] = [];
  SGR.lastIndex = Math.max(0, text.lastIndexOf('\x1b[0m'), text.lastIndexOf('\x1b[m'));
  for (let m = SGR.exec(text); m; m = SGR.exec(text)) {
    if (resetsStyle(m[1])) kept = [m[0]];
    else kept.push(m[0]);
  }
  return kept.join('');
}

// `text` with the head that would scroll out of a widget keeping `keepLines` lines replaced by
// its style and one line end; null when nothing may be cut.
export function cutFlood(text: string, keepLines: number): string | null {
  // The cut follows the line end that leaves `keepLines` whole lines after it.
  let at = text.length;
  for (let n = 0; n <= keepLines; n += 1) {
    at = text.lastIndexOf('\n', at - 1);
    if (at <= 0) return null;
  }
  // After CR LF the cursor is at the start of a line whatever came before.
  if (text.charCodeAt(at - 1) !== 0x0d || at + 1 < MIN_CUT) return null;
  if (!isPlain(text, at + 1)) return null;
  return styleAtEnd(text.slice(0, at + 1)) + '\r\n' + text.slice(at + 1);
}
