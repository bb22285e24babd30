// Page side of page_terminal_throughput.sh, run through the automation session. Not a test.
// install(taskId, detailed): from the session's first output chunk on, a main-thread heartbeat (the
// longest gap between timer turns is the longest stall) and a frame counter; notes when the end
// marker arrives in the page and when the pane's widget shows it. Detailed, it also keeps every
// frame (F), output event (e) and other event (E:name), parse (p) and draw (d, r) call, gap of more
// than 8 ms (g) and the moment the widget was found (H), in ms from the first output (+ duration).
// direct(): the same bytes written straight into a fresh widget of the same size (or only their last
// lines, what a widget keeps of them).
/* global window, document, performance, requestAnimationFrame */
(function () {
  var MARKER = 'QUORVEL-BENCH-END';
  var LINE_TEXT = ' the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmno';
  var CHUNK = 4096;

  function heartbeat(state) {
    state.maxGap = 0;
    state.frames = 0;
    state.last = performance.now();
    (function tick() {
      var now = performance.now();
      var gap = now - state.last;
      if (gap > state.maxGap) state.maxGap = gap;
      if (gap > 8 && state.detail && state.firstPerf) state.detail.push('g' + Math.round(now - gap - state.firstPerf) + '+' + Math.round(gap));
      if (gap > 8 && state.pre && !state.firstPerf) state.pre.push([now - gap, gap]);
      if (gap > 100 && state.timeline) state.timeline.push('gap ' + Math.round(now - gap - state.firstPerf) + '+' + Math.round(gap));
      state.last = now;
      if (state.running) setTimeout(tick, 0);
    })();
    (function frame() {
      state.frames += 1;
      if (state.detail && state.firstPerf) state.detail.push('F' + Math.round(performance.now() - state.firstPerf));
      if (state.running) requestAnimationFrame(frame);
    })();
  }

  // Adds the time spent in object[name] to state[key] (the widget's internals, where it has them:
  // how the page's time divides between parsing output and drawing it).
  function timeCalls(object, name, state, key) {
    var original = object && object[name];
    if (typeof original !== 'function') return;
    state[key] = 0;
    state[key + 'Calls'] = 0;
    object[name] = function () {
      var t0 = performance.now();
      try {
        return original.apply(this, arguments);
      } finally {
        var spent = performance.now() - t0;
        if (state.running) {
          state[key] += spent;
          state[key + 'Calls'] += 1;
        }
        if (state.detail && state.firstPerf) state.detail.push(key[0] + Math.round(t0 - state.firstPerf) + '+' + spent.toFixed(1));
        if (spent > 50 && state.timeline) state.timeline.push(key + ' ' + Math.round(t0 - state.firstPerf) + '+' + Math.round(spent));
      }
    };
  }

  function endsWithMarker(terminal) {
    var b = terminal.buffer.active;
    for (var i = b.length - 1; i >= Math.max(0, b.length - 8); i--) {
      var line = b.getLine(i);
      if (line && line.translateToString(true).indexOf(MARKER) >= 0) return true;
    }
    return false;
  }

  window.__bench = {
    install: function (taskId, detailed) {
      var state = { detail: detailed ? [] : null, timeline: [], running: false, shownAt: 0, firstAt: 0, arrivedAt: 0, chars: 0, events: 0, biggest: 0, handlingMs: 0 };
      // Installed once per run: the last run's hooks go first.
      var earlier = window.__bench.session;
      if (earlier) {
        earlier.running = false;
        if (earlier.preBeat) earlier.preBeat.running = false;
        if (earlier.unhook) earlier.unhook();
      }
      window.__bench.session = state;
      if (detailed) { state.pre = []; state.preAt = Date.now() - performance.now(); var pre = { running: true, detail: null }; pre.pre = state.pre; heartbeat(pre); state.preBeat = pre; }
      // The page's own cost of taking output events in (decoding, keeping, announcing).
      var host = window.__quorvelHost;
      var emit = host.emit;
      state.unhook = function () { host.emit = emit; window.removeEventListener('quorvel:pty-decoded', decoded); };
      host.emit = function (name, payload) {
        if (name !== 'pty:output' || state.shownAt) {
          var o0 = performance.now();
          try { return emit.apply(host, arguments); } finally {
            if (state.detail) state.detail.push('E:' + name + '@' + Math.round(o0 - (state.firstPerf || o0)) + '+' + (performance.now() - o0).toFixed(1));
          }
        }
        var t0 = performance.now();
        try {
          return emit.apply(host, arguments);
        } finally {
          state.handlingMs += performance.now() - t0;
          if (state.timeline) state.timeline.push('event ' + Math.round(t0 - (state.firstPerf || t0)) + '+' + Math.round(performance.now() - t0));
          state.events += 1;
          if (state.detail && state.firstPerf) state.detail.push('e' + Math.round(t0 - state.firstPerf) + '+' + (performance.now() - t0).toFixed(1));
          var size = (payload && (payload.bytes || payload.data) || '').length;
          if (size > state.biggest) state.biggest = size;
        }
      };
      var decoded = function (event) {
        if (state.shownAt) return;
        if (!state.firstAt) {
          state.firstAt = Date.now();
          state.firstPerf = performance.now();
          if (state.preBeat) { state.preBeat.running = false; state.pre.forEach(function (g) { state.detail.push('G' + Math.round(g[0] - state.firstPerf) + '+' + Math.round(g[1])); }); }
          state.running = true;
          heartbeat(state);
        }
        state.chars += event.detail.decoded.length;
        if (!state.arrivedAt && event.detail.decoded.indexOf(MARKER) >= 0) state.arrivedAt = Date.now();
      };
      window.addEventListener('quorvel:pty-decoded', decoded);
      var hooked = null;
      var seen = function (terminal) {
        if (state.shownAt || !endsWithMarker(terminal)) return;
        requestAnimationFrame(function () {
          if (!state.shownAt) {
            state.shownAt = Date.now();
            // The pane's size once shown (the widget may be built parked off screen, at 1 x 1).
            var shownEntry = window.__quorvel_terminal_pool_v1__.entries.get(taskId);
            if (shownEntry) {
              var box = shownEntry.host.getBoundingClientRect();
              state.width = box.width;
              state.height = box.height;
              state.cols = terminal.cols;
              state.rows = terminal.rows;
            }
            state.fps = (state.frames * 1000) / Math.max(1, performance.now() - state.firstPerf);
            state.running = false;
          }
        });
      };
      var poll = setInterval(function () {
        var pool = window.__quorvel_terminal_pool_v1__;
        var entry = pool && pool.entries.get(taskId);
        if (entry && hooked !== entry.terminal) {
          hooked = entry.terminal;
          if (state.detail) state.detail.push('H' + Math.round(performance.now() - (state.firstPerf || performance.now())));
          state.cols = hooked.cols;
          state.rows = hooked.rows;
          var rect = entry.host.getBoundingClientRect();
          state.width = rect.width;
          state.height = rect.height;
          hooked.onWriteParsed(function () { seen(hooked); });
          var core = hooked._core;
          timeCalls(core && core._inputHandler, 'parse', state, 'parseMs');
          var service = core && core._renderService;
          timeCalls(service, '_renderRows', state, 'renderMs');
          // The rows the renderer really draws (a busy widget without a GPU draws less often).
          timeCalls(service && service._renderer && service._renderer.value, 'renderRows', state, 'drawn');
        }
        if (hooked) seen(hooked);
        if (state.shownAt) clearInterval(poll);
      }, 50);
    },

    // The number of lines the pane's widget holds and a checksum of their text.
    bufferDigest: function (taskId) {
      var entry = window.__quorvel_terminal_pool_v1__.entries.get(taskId);
      var b = entry.terminal.buffer.active;
      var sum = 0;
      for (var i = 0; i < b.length; i++) {
        var text = b.getLine(i).translateToString(true) + '\n';
        for (var j = 0; j < text.length; j++) sum = (sum * 31 + text.charCodeAt(j)) >>> 0;
      }
      return b.length + ' lines, checksum ' + sum;
    },

    lines: function (count, from) {
      var out = [];
      for (var i = from || 0; i < count; i++) {
        var n = String(i);
        while (n.length < 8) n = '0' + n;
        out.push('\u001b[32m' + n + '\u001b[0m' + LINE_TEXT + '\r\n');
      }
      return out.join('');
    },

    // `from`: only the lines from there on (the last lines, all a terminal keeps of a flood).
    direct: function (lineCount, width, height, done, from) {
      var text = window.__bench.lines(lineCount, from) + MARKER + '\r\n';
      var chunks = [];
      for (var i = 0; i < text.length; i += CHUNK) chunks.push(text.slice(i, i + CHUNK));
      var pool = window.__quorvel_terminal_pool_v1__;
      var box = document.createElement('div');
      box.setAttribute('style', 'position:fixed;left:0;top:0;z-index:9999;width:' + width + 'px;height:' + height + 'px;');
      document.body.appendChild(box);
      var widget = pool.acquire('bench-direct', box);
      try { widget.fitAddon.fit(); } catch (e) { /* measured at its default size */ }
      pool.loadWebglIfNeeded('bench-direct');
      var state = { running: true };
      heartbeat(state);
      var started = Date.now();
      for (var c = 0; c < chunks.length - 1; c++) widget.terminal.write(chunks[c]);
      widget.terminal.write(chunks[chunks.length - 1], function () {
        requestAnimationFrame(function () {
          state.running = false;
          var ms = Date.now() - started;
          var result = { ms: ms, maxGap: Math.round(state.maxGap), fps: Math.round((state.frames * 1000) / Math.max(1, ms)), bytes: text.length, cols: widget.terminal.cols, rows: widget.terminal.rows, shown: endsWithMarker(widget.terminal) };
          pool.destroy('bench-direct');
          box.remove();
          done(JSON.stringify(result));
        });
      });
    },
  };
})();
