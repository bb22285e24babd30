// An outsider at the running program's MCP server, with the official SDK client: a wrong bearer
// token, then a foreign Host header. Prints one JSON line of what the server answered.
//
//   node mcp_intruder.mjs <MCP SDK's ESM build dir> <port> <task id>
import http from "node:http";
import path from "node:path";

const [sdkDir, port, taskId] = process.argv.slice(2);
const { Client } = await import(path.join(sdkDir, "client/index.js"));
const { SSEClientTransport } = await import(path.join(sdkDir, "client/sse.js"));
const base = `http://127.0.0.1:${port}`;

const out = {};
const client = new Client({ name: "intruder", version: "1.0.0" });
await client.connect(new SSEClientTransport(new URL(`${base}/sse`), { requestInit: { headers: { Authorization: "Bearer not-the-token" } } }));
try {
  const reply = await client.callTool({
    name: "quorvel_report_progress",
    arguments: { task_id: taskId, phase: 1, percentage: 99, description: "written by an intruder" },
  });
  out.wrongToken = { answered: (reply.content ?? []).map((c) => c.text ?? "").join(" "), isError: !!reply.isError };
} catch (error) {
  out.wrongToken = { refused: String(error.message ?? error) };
}
await client.close();

out.foreignHost = await new Promise((resolve, reject) => {
  const req = http.get(`${base}/health`, { headers: { Host: `evil.example:${port}` } }, (res) => {
    let body = "";
    res.on("data", (c) => (body += c));
    res.on("end", () => resolve({ status: res.statusCode, body }));
  });
  req.on("error", reject);
});
console.log(JSON.stringify(out));
process.exit(0);
