// A stand-in for the agent CLI in the window tests: it connects to the program's MCP server with
// the configuration file it is given (as the real CLI does), writes its stage's content through the
// task-content tools, makes a small change in the worktree in implementation, and then waits like
// an interactive session that finished its turn.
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
  const config = JSON.parse(fs.readFileSync(args[configIndex + 1], "utf8")).mcpServers.quorvel;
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
  switch (stage) {
    case "scope":
      await call("quorvel_update_scope", {
        content:
          `${titleLine}\n\n` +
          "## What We're Building\n\nA switch on the settings page that flips the theme between light and dark.\n\n" +
          "## Expected Outcome\n\n- The builder's choice is kept between visits.\n\n" +
          "## Out of Scope\n\n- Per-page themes.\n\n" +
          "## Acceptance Criteria\n\n- [ ] The switch flips the theme at once.\n",
        change_summary: "First scope draft",
        revision,
      });
      await handOver();
      break;
    case "design":
      await content("design", "## Layout\n\nThe switch sits at the top of the settings page, labelled **Dark mode**.\n");
      await handOver();
      break;
    case "architecture":
      await content("architecture", "## Approach\n\nA `theme` module keeps the choice in local storage and sets a class on the root.\n");
      await handOver();
      break;
    case "implementation":
      fs.mkdirSync(path.join(cwd, "src"), { recursive: true });
      fs.writeFileSync(
        path.join(cwd, "src", "theme.js"),
        "export function toggleTheme(root, storage) {\n  const dark = !root.classList.contains('dark');\n" +
          "  root.classList.toggle('dark', dark);\n  storage.setItem('theme', dark ? 'dark' : 'light');\n  return dark;\n}\n",
      );
      say("wrote src/theme.js");
      await content("implementation", "## Summary\n\nAdded `toggleTheme` in `src/theme.js`.\n");
      // One phase: tests, the phase's completion and the builder's phase approval.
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
