// Drives the MCP server with the official TypeScript SDK's SSE client, as an outside tool or the
// agent CLI would: connect with the bearer token, initialise, list tools by role, read a
// resource, call tools, and see what the server refuses.
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import readline from "node:readline";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";

const hostProgram = process.argv[2];
if (!hostProgram) {
  console.error("usage: node client.mjs <mcp_e2e_host>");
  process.exit(2);
}

const host = spawn(hostProgram, [], { stdio: ["pipe", "pipe", "inherit"] });
const killer = setTimeout(() => {
  console.error("time limit reached");
  host.kill("SIGKILL");
  process.exit(1);
}, 60_000);
const first = await new Promise((resolve, reject) => {
  readline.createInterface({ input: host.stdout }).once("line", resolve);
  host.once("exit", (code) => reject(new Error(`host exited with ${code}`)));
});
const { port, token } = JSON.parse(first);
const base = `http://127.0.0.1:${port}`;

async function connect({ role, bearer }) {
  const url = new URL(`${base}/sse${role ? `?role=${role}` : ""}`);
  const headers = bearer ? { Authorization: `Bearer ${bearer}` } : {};
  const client = new Client({ name: "quorvel-e2e", version: "1.0.0" });
  await client.connect(new SSEClientTransport(url, { requestInit: { headers } }));
  return client;
}

function rawGet(path, hostHeader) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path, headers: { Host: hostHeader } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
}

function connectRaw(address) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: address, port });
    socket.once("connect", () => {
      socket.destroy();
      resolve("connected");
    });
    socket.once("error", (e) => resolve(e.code));
  });
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok - ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`not ok - ${name}: ${e.stack ?? e}`);
  }
}

const agent = await connect({ role: "agent", bearer: token });
const orchestrator = await connect({ bearer: token });
const anonymous = await connect({ role: "agent" });

await check("initialize names the server and gives the agent instructions", async () => {
  assert.deepEqual(agent.getServerVersion(), { name: "quorvel", version: "0.1.0" });
  assert.match(agent.getInstructions(), /^quorvel is an AI development orchestrator\. You are a stage agent/);
  assert.match(orchestrator.getInstructions(), /^quorvel is an AI development orchestrator with a stage-driven/);
  assert.equal(agent.getServerCapabilities().tools.listChanged, false);
});

await check("tools/list shows agents 41 tools and other clients all 54", async () => {
  const agentTools = (await agent.listTools()).tools.map((t) => t.name);
  const allTools = (await orchestrator.listTools()).tools.map((t) => t.name);
  assert.equal(agentTools.length, 41);
  assert.equal(allTools.length, 54);
  assert.ok(!agentTools.includes("quorvel_read_task"));
  assert.ok(allTools.includes("quorvel_read_task"));
  assert.deepEqual(agentTools, allTools.filter((n) => agentTools.includes(n)));
});

await check("resources are listed and read", async () => {
  const listed = (await agent.listResources()).resources.map((r) => r.uri);
  assert.equal(listed.length, 6);
  const read = await agent.readResource({ uri: "quorvel://tasks/task-e2e" });
  assert.deepEqual(read.contents, [{ uri: "quorvel://tasks/task-e2e", mimeType: "text/markdown", text: "# E2E task\n" }]);
  await assert.rejects(agent.readResource({ uri: "quorvel://tasks/task-missing" }), (e) => e.code === -32002);
});

await check("tools are called with the token", async () => {
  const echoed = await agent.callTool({ name: "quorvel_e2e_echo", arguments: { a: 1 } });
  assert.deepEqual(echoed.content, [{ type: "text", text: '{"a":1}' }]);
  assert.equal(echoed.isError, undefined);
  const unknown = await orchestrator.callTool({ name: "quorvel_no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.deepEqual(unknown.content, [{ type: "text", text: "Tool not implemented: quorvel_no_such_tool" }]);
  const routed = await agent.callTool({ name: "quorvel_get_stage_status", arguments: { task_id: "task-e2e" } });
  assert.equal(routed.content[0].type, "text");
});

await check("an agent writes task content and reads it back", async () => {
  const written = await agent.callTool({
    name: "quorvel_update_stage_content",
    arguments: { task_id: "task-e2e-content", stage: "design", content: "Two panes", change_summary: "First", revision: 1 },
  });
  assert.deepEqual(written.content, [{ type: "text", text: "Stage 'design' content updated (revision 1): First" }]);
  const read = await agent.readResource({ uri: "quorvel://tasks/task-e2e-content" });
  assert.match(read.contents[0].text, /\n## Design\n\nTwo panes\n$/);
  const refused = await agent.callTool({
    name: "quorvel_update_stage_content",
    arguments: { task_id: "task-e2e-content", stage: "review", content: "x", change_summary: "x", revision: 1 },
  });
  assert.equal(refused.isError, true);
  assert.match(refused.content[0].text, /^quorvel_update_stage_content no longer accepts stage='review'/);
  await agent.callTool({
    name: "quorvel_add_discussion",
    arguments: { task_id: "task-e2e-content", section_id: "design", body: "Why two?" },
  });
  const listed = await agent.callTool({ name: "quorvel_list_discussions", arguments: { task_id: "task-e2e-content" } });
  assert.equal(JSON.parse(listed.content[0].text)[0].body, "Why two?");
});

await check("a wrong or missing token reads but cannot call tools", async () => {
  const wrong = await connect({ role: "agent", bearer: "0".repeat(64) });
  for (const client of [anonymous, wrong]) {
    assert.equal((await client.listTools()).tools.length, 41);
    await assert.rejects(client.callTool({ name: "quorvel_e2e_echo", arguments: {} }), (e) => {
      assert.equal(e.code, -32603);
      assert.match(e.message, /Authentication required for this tool/);
      return true;
    });
  }
  await wrong.close();
});

await check("a foreign Host header is refused", async () => {
  assert.equal(await rawGet("/health", `127.0.0.1:${port}`), 200);
  assert.equal(await rawGet("/health", `attacker.test:${port}`), 403);
  assert.equal(await rawGet("/sse", `attacker.test:${port}`), 403);
});

await check("the server listens on 127.0.0.1 only", async () => {
  assert.equal(await connectRaw("127.0.0.1"), "connected");
  assert.equal(await connectRaw("127.0.0.2"), "ECONNREFUSED");
  assert.equal(await connectRaw("::1"), "ECONNREFUSED");
});

for (const client of [agent, orchestrator, anonymous]) await client.close();
host.stdin.end();
await new Promise((resolve) => host.once("exit", resolve));
clearTimeout(killer);

const failed = results.filter(([, good]) => !good).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
