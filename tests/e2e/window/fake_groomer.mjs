// A stand-in for the agent CLI as the backlog groomer in the window tests: it reads the item id
// from its first message, sets the item's fields through the program's backlog tools and completes
// the grooming, then exits as a headless run does.
//
//   node fake_groomer.mjs <directory of the MCP SDK's ESM build> <agent CLI arguments...>
import fs from "node:fs";
import path from "node:path";

const [sdkDir, ...args] = process.argv.slice(2);
const { Client } = await import(path.join(sdkDir, "client/index.js"));
const { SSEClientTransport } = await import(path.join(sdkDir, "client/sse.js"));

const prompt = args[args.indexOf("-p") + 1] ?? "";
const itemId = /Groom backlog item `([^`]+)`/.exec(prompt)?.[1];
const raw = /---\n([\s\S]*?)\n---/.exec(prompt)?.[1] ?? "";
const configIndex = args.indexOf("--mcp-config");
if (!itemId || configIndex < 0) process.exit(1);
const config = JSON.parse(fs.readFileSync(args[configIndex + 1], "utf8")).mcpServers.quorvel;
const client = new Client({ name: "fake-groomer", version: "1.0.0" });
await client.connect(new SSEClientTransport(new URL(config.url), { requestInit: { headers: config.headers } }));
await client.callTool({ name: "quorvel_list_backlog_candidates", arguments: {} });
const words = raw.split(/\s+/).filter(Boolean);
const bug = /fix|broken|crash/i.test(raw);
await client.callTool({
  name: "quorvel_update_backlog_item",
  arguments: {
    item_id: itemId,
    // An agent's proposal comes titled; a capture gets its first words.
    ...(raw.startsWith("Captured by") ? {} : { title: words.slice(0, 6).join(" ") }),
    type: bug ? "bug" : "improvement",
    epic: bug ? "Stability" : "Polish",
    module: bug ? "auth" : "ui",
    size: bug ? "s" : "m",
    labels: bug ? ["mobile", "login"] : ["theme"],
  },
});
await client.callTool({ name: "quorvel_complete_grooming", arguments: { item_id: itemId, summary: "Classified" } });
await client.close();
process.exit(0);
