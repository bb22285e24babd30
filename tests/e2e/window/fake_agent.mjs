// A stand-in for the agent CLI in the window tests: it connects to the program's MCP server with
// the configuration file it is given (as the real CLI does), writes its stage's content through the
// task-content tools (or, in a chat, records insights), makes a small change in the worktree in
// implementation, and then waits like an interactive session that finished its turn.
//
//   node fake_agent.mjs <directory of the MCP SDK's ESM build> <agent CLI arguments...>
import fs from "node:fs";
import path from "node:path";

const [sdkDir, ...args] = process.argv.slice(2);
if (args[0] === "--version") {
  console.log("2.1.120 (fake)");
  process.exit(0);
}
// Headless runs: the sign-in probe ("-p ping") finds it signed in; the onboarding extractions
// write nothing, so project setup settles as not having produced a profile.
if (args[0] === "-p") {
  if (args[1] === "ping") console.log("pong");
  process.exit(0);
}
const { Client } = await import(path.join(sdkDir, "client/index.js"));
const { SSEClientTransport } = await import(path.join(sdkDir, "client/sse.js"));

const say = (text) => process.stdout.write(`\x1b[36mfake agent\x1b[0m: ${text}\r\n`);
const wait = () => setInterval(() => {}, 1 << 30);

// Started for a chat (its prompt names the chat's id), it records two insights, as an agent does
// while the builder talks, and then waits for the builder.
const chatId = args.map((a) => /chat_id: ([0-9a-f-]{36})/.exec(a)?.[1]).find(Boolean);
const mcpConfig = () => JSON.parse(fs.readFileSync(args[args.indexOf("--mcp-config") + 1], "utf8")).mcpServers.quorvel;
if (chatId && args.includes("--mcp-config")) {
  const config = mcpConfig();
  const client = new Client({ name: "fake-agent", version: "1.0.0" });
  await client.connect(new SSEClientTransport(new URL(config.url), { requestInit: { headers: config.headers } }));
  say(`chat ${chatId}`);
  const record = async (kind, title, summary, file_refs) => {
    const reply = await client.callTool({ name: "quorvel_record_insight", arguments: { chat_id: chatId, kind, title, summary, file_refs } });
    say((reply.content ?? []).map((c) => c.text ?? "").join(" "));
  };
  await record("finding", "Session tokens are kept in local storage", "Any script on the page can read them.", ["src/auth/session.ts"]);
  await record("bug", "Logout leaves the refresh token behind", "The token survives logout and renews the session.", ["src/auth/logout.ts"]);
  wait();
  await new Promise(() => {});
}

// The worktree is <repo>/.quorvel-worktrees/<task id>.
const cwd = process.cwd();
const taskId = path.basename(cwd);
const repo = path.resolve(cwd, "..", "..");
const state = JSON.parse(fs.readFileSync(path.join(repo, ".quorvel", "tasks", taskId, "state.json"), "utf8"));
const stage = state.stage;
// As its instructions say, the scope agent starts the body with the task's title line.
const taskMd = fs.readFileSync(path.join(repo, ".quorvel", "tasks", taskId, "task.md"), "utf8");
const titleLine = taskMd.split("\n").find((line) => line.startsWith("# ")) ?? `# ${taskId}`;
say(`${stage} of ${taskId}`);

const configIndex = args.indexOf("--mcp-config");
if (configIndex < 0) {
  say("no MCP configuration given");
  wait();
} else {
  const config = mcpConfig();
  const client = new Client({ name: "fake-agent", version: "1.0.0" });
  await client.connect(new SSEClientTransport(new URL(config.url), { requestInit: { headers: config.headers } }));
  const revision =
    1 + Math.max(0, ...(state.events ?? []).filter((e) => e.stage === stage || (stage === "scope" && e.type === "scope_update")).map((e) => Number(e.revision) || 0));
  const call = async (name, toolArgs) => {
    try {
      const reply = await client.callTool({ name, arguments: { task_id: taskId, ...toolArgs } });
      const text = (reply.content ?? []).map((c) => c.text ?? "").join(" ");
      say(`${name}: ${reply.isError ? "ERROR " : ""}${text}`);
    } catch (error) {
      say(`${name}: ERROR ${error.message}`);
    }
  };
  // The hand-over a finished stage agent makes: it arms the builder's approval.
  const handOver = () => call("quorvel_request_review", { summary: `${stage} done` });
  const testsPassed = () => call("quorvel_report_test_results", { passed: 3, failed: 0, details: "3 checks passed" });
  const content = (stageName, text) =>
    call("quorvel_update_stage_content", { stage: stageName, content: text, change_summary: `First ${stageName} draft`, revision });

  say("thinking...");
  await new Promise((resolve) => setTimeout(resolve, 400));
  // Asked to (the backlog window test), the scope agent first proposes an out-of-scope idea and
  // waits for the builder's answer as the tool does.
  if (stage === "scope" && process.env.QUORVEL_FAKE_PROPOSE === "1") {
    await call("quorvel_propose_backlog_items", {
      origin: "task",
      agent: "scope agent",
      stage: "scope",
      reason: "Seen while scoping",
      items: [{ title: "Remember the theme per device", description: "Each device keeps its own choice.", type: "improvement", epic: "Polish", key: "a" }],
    });
  }
  switch (stage) {
    case "scope":
      await call("quorvel_update_scope", {
        content:
          `${titleLine}\n\n` +
          "## What We're Building\n\nA switch on the settings page that flips the theme between light and dark.\n\n" +
          "## Expected Outcome\n\n- The builder's choice is kept between visits.\n\n" +
          "## Phase Outcomes\n\n- **Phase 1: Theme toggle** — The switch flips the theme.\n\n" +
          "## Out of Scope\n\n- Per-page themes.\n\n" +
          "## Acceptance Criteria\n\n- [ ] The switch flips the theme at once.\n\n" +
          "## Implementation Phases\n\n### Phase 1: Theme toggle\n\n**Scope:** A theme module and the switch on the settings page.\n\n" +
          "**Verification:**\n- [ ] The switch flips the theme\n",
        change_summary: "First scope draft",
        revision,
      });
      await handOver();
      break;
    case "design": {
      // The mockup is a file in the task's folder; the design content names it.
      fs.writeFileSync(
        path.join(repo, ".quorvel", "tasks", taskId, "toggle-v1.html"),
        "<!doctype html><html><body style=\"font-family:sans-serif;background:#fff\"><h1>Settings</h1>" +
          "<label><input type=\"checkbox\"> Dark mode</label><img src=\"https://example.com/x.png\" alt=\"\"></body></html>",
      );
      await content(
        "design",
        "## UX Description\n\n**Problem:** Builders cannot switch to a dark theme\n\n**What the user experiences:** A **Dark mode** switch at the top of the settings page.\n\n" +
          "**User flows:** Open settings, flip the switch.\n\n## Mockup Reference\n\n| Element | File |\n| --- | --- |\n| Settings | `toggle-v1.html` |\n",
      );
      await handOver();
      break;
    }
    case "architecture": {
      // Two passes: the decisions first; once the builder answered them the architect is started
      // again ("approve_initial") and writes the full architecture.
      const starts = (state.events ?? []).filter((e) => e.type === "stage_agent_started" && e.stage === "architecture");
      const second = starts.length > 0 && starts[starts.length - 1].mode === "approve_initial";
      const intel = (pass, payload) => call("quorvel_update_architecture_intel", { pass, payload, change_summary: `${pass} pass`, revision });
      if (!second) {
        await intel("decisions", {
          decisions: [
            {
              id: "storage",
              what: "Where is the choice kept?",
              why: "It must survive a reload.",
              options: [
                { label: "Local storage", detail: "Per browser", recommended: true },
                { label: "A cookie", detail: "Sent with requests" },
              ],
            },
          ],
        });
      } else {
        await intel("full", {
          summary: "A `theme` module keeps the choice in local storage and sets a class on the root.",
          diagram: "flowchart LR\n  Switch --> Theme[theme module] --> Root[root class]",
          scorecard: [{ category: "files", label: "Files", count: 1, items: [{ name: "src/theme.js", note: "new" }] }],
          phases: [{ number: 1, title: "Theme toggle", outcome: "The switch flips the theme.", files: ["src/theme.js"], verification: ["Flip it"], effort: "Small" }],
        });
      }
      await handOver();
      break;
    }
    case "implementation":
      fs.mkdirSync(path.join(cwd, "src"), { recursive: true });
      fs.writeFileSync(
        path.join(cwd, "src", "theme.js"),
        "export function toggleTheme(root, storage) {\n  const dark = !root.classList.contains('dark');\n" +
          "  root.classList.toggle('dark', dark);\n  storage.setItem('theme', dark ? 'dark' : 'light');\n  return dark;\n}\n",
      );
      say("wrote src/theme.js");
      await content("implementation", "## Summary\n\nAdded `toggleTheme` in `src/theme.js`.\n");
      // One phase: progress, a decision, the manual checks, tests, the phase's completion and the
      // builder's phase approval.
      await call("quorvel_report_progress", { phase: 1, percentage: 60, description: "Wiring the switch" });
      await call("quorvel_log_decision", { phase: 1, decision: "Keep the theme in local storage", rationale: "It survives a reload", alternatives_considered: ["A cookie"] });
      await call("quorvel_submit_manual_tests", { phase_title: "Theme toggle", items: [{ description: "Open settings and flip `Dark mode`" }, { description: "Reload: the theme <stays>" }] });
      await testsPassed();
      await call("quorvel_phase_complete", { phase: 1, summary: "Theme toggle added", artifacts_created: ["src/theme.js"] });
      await call("quorvel_request_phase_approval", { phase_title: "Theme toggle", phase: 1, summary: "Theme toggle added" });
      break;
    case "review":
      await call("quorvel_submit_review", {
        revision,
        verdict: "approve",
        summary: "The toggle does what the scope asks.",
        automated_checks: [{ name: "Unit tests", result: "pass" }],
        acceptance_criteria: [{ ac_id: "AC-1", text: "The switch flips the theme at once", status: "pass", evidence: "src/theme.js:2" }],
        headline_findings: [{ severity: "recommended", impact: "Name the storage key once", source_ref: "src/theme.js:4" }],
      });
      // Test results count for the review when recorded after its start, in whole seconds.
      await new Promise((resolve) => setTimeout(resolve, 1100));
      await testsPassed();
      await handOver();
      break;
    case "release":
      await content("release", "## Release Notes\n\n- Dark mode: a switch on the settings page.\n\n## Verification\n\n- The build passes.\n");
      await handOver();
      break;
    default:
      say(`nothing to do in ${stage}`);
  }
  say(`done with ${stage}`);
  wait();
}
