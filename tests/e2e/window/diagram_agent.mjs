// An agent's diagram checks, made as an agent makes them: the MCP SDK's SSE client connects to
// the program's server with the port and token of the project's port file, as role "agent", and
// calls the diagram-check tool once per diagram given. Prints one JSON line per call: the label,
// the time the answer took in milliseconds, whether it was an error, and its text.
//
//   node diagram_agent.mjs <directory of the MCP SDK's ESM build> <port file> <label>=<diagram>...
import fs from "node:fs";
import path from "node:path";

const [sdkDir, portFile, ...diagrams] = process.argv.slice(2);
const { Client } = await import(path.join(sdkDir, "client/index.js"));
const { SSEClientTransport } = await import(path.join(sdkDir, "client/sse.js"));

const [port, token] = fs.readFileSync(portFile, "utf8").split("\n");
const client = new Client({ name: "diagram-agent", version: "1.0.0" });
await client.connect(
  new SSEClientTransport(new URL(`http://127.0.0.1:${port}/sse?role=agent`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }),
);
for (const entry of diagrams) {
  const at = entry.indexOf("=");
  const label = entry.slice(0, at);
  const source = entry.slice(at + 1);
  const started = Date.now();
  const reply = await client.callTool({ name: "quorvel_validate_mermaid_diagram", arguments: { source } }, undefined, { timeout: 60_000 });
  const text = (reply.content ?? []).map((c) => c.text ?? "").join(" ");
  console.log(JSON.stringify({ label, ms: Date.now() - started, isError: Boolean(reply.isError), text }));
}
await client.close();
