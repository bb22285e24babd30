// A scripted model server for end-to-end tests of the agent CLI. It speaks just enough of the
// messages API for the CLI: `POST /v1/messages` (streamed as server-sent events when the request
// asks for it), `POST /v1/messages/count_tokens`, and nothing else.
//
//   node model_server.mjs <script.json> <requests.jsonl> <port-file>
//
// It listens on 127.0.0.1 on a free port and writes the port number to <port-file> (complete when
// the file appears). It stops on SIGTERM, and by itself as soon as the process that started it is
// gone, so it cannot outlive its test.
//
// The script is a JSON array of turns, re-read on every request so a test can append turns for
// its next stage. Each request that offers tools (the agent's own conversation) takes the next
// unused turn:
//   {"text": "...", "tools": [{"name": "mcp__quorvel__x", "input": {...}}]}
//       text first, then one tool_use block per tool; stop_reason "tool_use" when there are
//       tools, else "end_turn".
//   {"error": {"status": 400, "type": "invalid_request_error", "message": "..."}}
//       an error answer instead of a message.
//   {"hold": true}  keeps the request open until the client goes away (a model that never answers).
//   {"drop": true}  starts a streamed answer and cuts the connection halfway (a dropped stream).
//   "repeat": true on any turn: while it is the script's last turn it is served again and again
//   (a model that keeps failing until the test appends what comes next).
//   "when": "text" on any turn: only a request whose system prompt or messages contain the text
//   takes it (several agents at once, or an agent that must not take another's turn). A request
//   takes the first unused turn it fits, in script order; turns without "when" fit any request.
// Strings in a turn may name what the request carries: {{task_id}} (the first task id in the
// request) and {{cwd}} (the agent's working directory, from the CLI's system prompt). A turn that
// names one the request does not carry does not fit it.
// When the script has no turn left, the answer is a short text with "end_turn".
// Requests without tools (titles, summaries and other side requests) get a short text and take
// no turn. Every request is appended to <requests.jsonl> as
// {"n", "path", "turn" (index or null), "label" (the turn's "label", which only marks it in this
// log), "stream", "tools" (names), "messages", "system"}.

import fs from "node:fs";
import http from "node:http";

const [scriptPath, logPath, portPath] = process.argv.slice(2);
if (!scriptPath || !logPath || !portPath) {
  console.error("usage: node model_server.mjs <script.json> <requests.jsonl> <port-file>");
  process.exit(2);
}

const usedTurns = new Set();
let requestCount = 0;

function readScript() {
  try {
    const turns = JSON.parse(fs.readFileSync(scriptPath, "utf8"));
    return Array.isArray(turns) ? turns : [];
  } catch {
    return [];
  }
}

// What a request carries that a turn may name: the whole of its text, the first task id in it, and
// the working directory the CLI names in its system prompt.
function requestFacts(body) {
  const text = JSON.stringify([body.system ?? null, body.messages ?? null]);
  const facts = { text };
  const id = text.match(/\btask-(?:[a-z0-9]+-)*[0-9a-z]{12}\b/);
  if (id) facts.task_id = id[0];
  const cwd = text.match(/[Ww]orking directory: ([^\s"\\]+)/);
  if (cwd) facts.cwd = cwd[1];
  return facts;
}

// The turn with its {{name}} references filled from the request; null when one is not there.
function filled(turn, facts) {
  let missing = false;
  const fill = (value) => {
    if (typeof value === "string")
      return value.replace(/\{\{(task_id|cwd)\}\}/g, (_, name) => {
        if (facts[name] === undefined) missing = true;
        return facts[name] ?? "";
      });
    if (Array.isArray(value)) return value.map(fill);
    if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
    return value;
  };
  const out = fill(turn);
  if (missing) return null;
  if (out.when !== undefined && !facts.text.includes(JSON.stringify(out.when).slice(1, -1))) return null;
  return out;
}

function contentOf(turn) {
  const blocks = [];
  if (turn.text) blocks.push({ type: "text", text: turn.text });
  (turn.tools || []).forEach((tool, i) => {
    blocks.push({ type: "tool_use", id: `toolu_${requestCount}_${i}`, name: tool.name, input: tool.input || {} });
  });
  if (blocks.length === 0) blocks.push({ type: "text", text: "Done." });
  return { blocks, stopReason: (turn.tools || []).length ? "tool_use" : "end_turn" };
}

function message(model, blocks, stopReason) {
  return {
    id: `msg_${requestCount}`,
    type: "message",
    role: "assistant",
    model,
    content: blocks,
    stop_reason: stopReason,
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 10 },
  };
}

function sendStream(res, model, blocks, stopReason) {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  send("message_start", { message: { ...message(model, [], null), usage: { input_tokens: 10, output_tokens: 1 } } });
  blocks.forEach((block, index) => {
    if (block.type === "text") {
      send("content_block_start", { index, content_block: { type: "text", text: "" } });
      send("content_block_delta", { index, delta: { type: "text_delta", text: block.text } });
    } else {
      send("content_block_start", { index, content_block: { type: "tool_use", id: block.id, name: block.name, input: {} } });
      send("content_block_delta", { index, delta: { type: "input_json_delta", partial_json: JSON.stringify(block.input) } });
    }
    send("content_block_stop", { index });
  });
  send("message_delta", { delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 10 } });
  send("message_stop", {});
  res.end();
}

function answer(req, res, body) {
  const n = ++requestCount;
  const hasTools = Array.isArray(body.tools) && body.tools.length > 0;
  const turns = hasTools ? readScript() : [];
  const facts = requestFacts(body);
  let turnIndex = null;
  let turn = null;
  for (let i = 0; i < turns.length && turn === null; i++) {
    if (usedTurns.has(i)) continue;
    turn = filled(turns[i], facts);
    if (turn !== null) turnIndex = i;
  }
  if (turnIndex !== null && !(turn.repeat && turnIndex === turns.length - 1)) usedTurns.add(turnIndex);
  if (turn === null) turn = { text: hasTools ? "Nothing more to do." : "Scripted title" };
  fs.appendFileSync(
    logPath,
    JSON.stringify({
      n,
      path: req.url,
      turn: turnIndex,
      label: turnIndex === null ? null : (turn.label ?? null),
      stream: !!body.stream,
      tools: hasTools ? body.tools.map((t) => t.name) : [],
      messages: body.messages,
      system: body.system,
    }) + "\n",
  );

  if (turn.hold) return; // the client's disconnect ends it
  if (turn.drop) {
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const model = body.model || "scripted-model";
    res.write(`event: message_start\ndata: ${JSON.stringify({ type: "message_start", message: message(model, [], null) })}\n\n`);
    res.write(`event: content_block_start\ndata: ${JSON.stringify({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } })}\n\n`);
    setTimeout(() => res.socket?.destroy(), 50);
    return;
  }
  if (turn.error) {
    const { status = 400, type = "invalid_request_error", message: text = "scripted failure" } = turn.error;
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify({ type: "error", error: { type, message: text } }));
    return;
  }
  const model = body.model || "scripted-model";
  const { blocks, stopReason } = contentOf(turn);
  if (body.stream) sendStream(res, model, blocks, stopReason);
  else {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify(message(model, blocks, stopReason)));
  }
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    let body = {};
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}");
    } catch {
      res.writeHead(400, { "content-type": "application/json" });
      res.end(JSON.stringify({ type: "error", error: { type: "invalid_request_error", message: "bad JSON" } }));
      return;
    }
    const path = (req.url || "").split("?")[0];
    if (req.method === "POST" && path === "/v1/messages") return answer(req, res, body);
    if (req.method === "POST" && path === "/v1/messages/count_tokens") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ input_tokens: 10 }));
      return;
    }
    res.writeHead(404, { "content-type": "application/json" });
    res.end(JSON.stringify({ type: "error", error: { type: "not_found_error", message: "not found" } }));
  });
});

server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(`${portPath}.tmp`, String(server.address().port));
  fs.renameSync(`${portPath}.tmp`, portPath);
});
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 200);
