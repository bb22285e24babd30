#!/usr/bin/env python3
"""Helpers of the page benchmarks that put the program beside a Chromium window of the same page.

  anchor.py serve <dist> <answers.json> <port> [record <webdriver base> <session>]
      Serves the built page over HTTP to Chromium, with a stand-in for the program's command
      bridge loaded before the page's own scripts. In replay mode it answers each command with the
      answer recorded for it; in record mode it forwards each command to the program's own window
      (through its WebDriver session) and records the answer, so both windows get the same answers.
  anchor.py paint <xwd frame file> <start unix ms> <seconds> [settle seconds]
      Watches an Xvfb frame buffer (Xvfb -fbdir) and prints the time from <start> until the screen
      first showed what it shows once it has settled: the first paint of the finished screen, the
      same measure for any program.
  anchor.py pss <pid>...
      Sums the proportional set size (KiB) of the processes given.
  anchor.py rawpty <file>
      The rate (MiB/s) of `cat <file>` through a pseudo-terminal read to nowhere: the anchor of the
      terminal benchmark. Best of three.
Not a test.
"""
import http.server
import json
import mmap
import os
import struct
import sys
import threading
import time
import urllib.request

SHIM = r"""
(function () {
  var answers = __ANSWERS__;
  var record = __RECORD__;
  function key(message) { return message.cmd + ' ' + JSON.stringify(message.args === undefined ? null : message.args); }
  function answer(entry) {
    if (entry.error !== undefined) return Promise.reject(new Error(entry.error));
    return Promise.resolve(entry.value);
  }
  window.webkit = { messageHandlers: { ipc: { postMessage: function (text) {
    var message = JSON.parse(text);
    if (record) {
      return fetch('/__invoke', { method: 'POST', body: text }).then(function (r) { return r.json(); }).then(answer);
    }
    var entry = answers.exact[key(message)] || answers.byCommand[message.cmd];
    if (!entry) return Promise.reject(new Error('Command ' + message.cmd + ' not found'));
    return answer(entry);
  } } } };
  // ?open=<task id>: the builder's clicks that open one task, as the program's benchmark makes them.
  var open = new URLSearchParams(location.search).get('open');
  if (open) {
    var opener = setInterval(function () {
      var expand = document.querySelector('button[aria-label="Expand Idle"]');
      if (expand) expand.click();
      var row = document.querySelector('[data-task-id="' + open + '"]');
      if (row) {
        row.click();
        clearInterval(opener);
        setTimeout(function () { fetch('/__mark?opened'); }, 500);
      }
    }, 100);
  }
})();
"""


class Recorder:
    def __init__(self, path, webdriver=None, session=None):
        self.path = path
        self.webdriver = webdriver
        self.session = session
        self.lock = threading.Lock()
        try:
            with open(path) as f:
                self.answers = json.load(f)
        except (OSError, ValueError):
            self.answers = {"exact": {}, "byCommand": {}}

    def forward(self, text):
        script = ("var done = arguments[arguments.length - 1];"
                  "window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then("
                  "function (v) { done({value: v}); }, function (e) { done({error: String(e && e.message || e)}); });")
        body = json.dumps({"script": script, "args": [text]}).encode()
        req = urllib.request.Request(f"{self.webdriver}/session/{self.session}/execute/async", data=body,
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            entry = json.load(r)["value"]
        message = json.loads(text)
        key = message["cmd"] + " " + json.dumps(message.get("args"), separators=(",", ":"), ensure_ascii=False)
        with self.lock:
            self.answers["exact"][key] = entry
            self.answers["byCommand"][message["cmd"]] = entry
            with open(self.path, "w") as f:
                json.dump(self.answers, f)
        return entry


def serve(dist, answers_path, port, record_base=None, record_session=None):
    recorder = Recorder(answers_path, record_base, record_session)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send(self, code, body, ctype):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/__mark":
                with open(answers_path + ".opened", "w") as f:
                    f.write(str(time.time()))
                return self.send(200, b"{}", "application/json")
            if path == "/__shim.js":
                # JSON.stringify keys: the page's own key() must match what Python wrote.
                shim = SHIM.replace("__ANSWERS__", json.dumps(recorder.answers)).replace(
                    "__RECORD__", "true" if record_base else "false")
                return self.send(200, shim.encode(), "text/javascript")
            file = os.path.normpath(os.path.join(dist, path.lstrip("/")))
            if not file.startswith(os.path.normpath(dist)) or not os.path.isfile(file):
                file = os.path.join(dist, "index.html")
            with open(file, "rb") as f:
                body = f.read()
            if file.endswith(".html"):
                body = body.replace(b"<head>", b'<head><script src="/__shim.js"></script>', 1)
            ctype = {"html": "text/html", "js": "text/javascript", "css": "text/css", "woff2": "font/woff2",
                     "svg": "image/svg+xml", "png": "image/png", "json": "application/json",
                     "wasm": "application/wasm"}.get(file.rsplit(".", 1)[-1], "application/octet-stream")
            self.send(200, body, ctype)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            text = self.rfile.read(length).decode()
            if self.path == "/__invoke" and record_base:
                entry = recorder.forward(text)
                return self.send(200, json.dumps(entry).encode(), "application/json")
            self.send(404, b"{}", "application/json")

    http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


def xwd_layout(buf):
    header_size, = struct.unpack(">I", buf[0:4])
    fields = struct.unpack(">25I", buf[0:100])
    width, height, bytes_per_line, ncolors = fields[4], fields[5], fields[12], fields[19]
    return header_size + ncolors * 12, width, height, bytes_per_line


def paint(frame_file, start_ms, seconds, settle=2.0):
    deadline = time.time() + seconds
    while not os.path.exists(frame_file) and time.time() < deadline:
        time.sleep(0.01)
    with open(frame_file, "rb") as f:
        buf = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    offset, width, height, stride = xwd_layout(buf)
    samples = []  # (unix ms, tuple of row hashes)
    last = None
    last_change = time.time()
    while time.time() < deadline:
        now = time.time()
        rows = tuple(hash(buf[offset + y * stride: offset + (y + 1) * stride]) for y in range(height))
        if rows != last:
            samples.append((now * 1000.0, rows))
            last = rows
            last_change = now
        elif now - last_change >= settle and len(samples) > 1:
            break
        time.sleep(0.004)
    final = samples[-1][1]
    for at, rows in samples:
        same = sum(1 for a, b in zip(rows, final) if a == b)
        if same >= 0.99 * len(final):
            print(f"{at - start_ms:.0f}")
            return
    print("-1")


def pss(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    print(total)


def rawpty(path):
    import pty
    import select
    best = 0.0
    size = os.path.getsize(path)
    for _ in range(3):
        started = time.time()
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("cat", ["cat", path])
        total = 0
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            total += len(chunk)
        os.waitpid(pid, 0)
        os.close(fd)
        elapsed = time.time() - started
        if total >= size:
            best = max(best, total / elapsed / (1 << 20))
    print(f"{best:.1f}")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "serve":
        extra = sys.argv[5:]
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]),
              extra[1] if extra[:1] == ["record"] else None, extra[2] if extra[:1] == ["record"] else None)
    elif cmd == "paint":
        paint(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]) if len(sys.argv) > 5 else 2.0)
    elif cmd == "pss":
        pss(sys.argv[2:])
    elif cmd == "rawpty":
        rawpty(sys.argv[2])
    else:
        sys.exit(__doc__)
