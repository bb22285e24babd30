#include "agents/spawn_stage.hpp"

#include <cstdio>
#include <thread>

#include "agents/claude_version.hpp"
#include "agents/reader.hpp"
#include "agents/session_start.hpp"
#include "observability/log.hpp"
#include "observability/tracing_init.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "platform/shell/shell.hpp"
#include "state/abort.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "state/track.hpp"
#include "tasks/task_ids.hpp"
#include "worktree/git.hpp"

namespace quorvel::agents {

namespace {


std::string debug_list(const std::optional<std::vector<std::string>>& tools) {
  if (!tools) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < tools->size(); ++i) {
    if (i) out += ", ";
    out += "\"" + (*tools)[i] + "\"";
  }
  return out + "])";
}

// No argument can hold a NUL byte: one in a brief or memory entry someone committed would end the
// text there, and the agent would silently get only its head. It takes the replacement character
// instead, so the rest reaches the agent and no committed byte can stop every agent's start.
void replace_nul_bytes(std::string& text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + kReplacement.size()))
    text.replace(at, 1, kReplacement);
}

// Linux refuses a single argument this long with E2BIG at exec: say which text it is before starting.
Status check_prompt_arguments(const state::StageLaunch& launch) {
  auto check = [](const std::string& text, const char* what) -> Status {
    if (text.size() + 1 <= kMaxArgumentBytes) return ok();
    return fail("Failed to spawn claude process: the " + std::string(what) + " is " + std::to_string(text.size()) +
                " bytes, more than the " + std::to_string(kMaxArgumentBytes - 1) +
                " bytes one command-line argument can hold");
  };
  if (auto s = check(launch.prompt, "prompt"); !s) return s;
  return check(launch.system_prompt, "system prompt");
}

// The agent CLI takes the value of "--resume" only when it does not read as an option: one that
// does would be taken as an option of its own. The id can come from a build record someone
// committed, so it must never choose the agent's options (settings with hooks, MCP servers).
Status check_resume_id(const state::StageLaunch& launch) {
  if (!launch.resume_session_id || !launch.resume_session_id->starts_with('-')) return ok();
  return fail("Invalid resume session id: " + *launch.resume_session_id);
}

}  // namespace

std::vector<std::string> build_claude_args(const state::StageLaunch& l, const std::string& mcp_config_path) {
  std::vector<std::string> args;
  if (l.print == state::PrintMode::Print) args.push_back("-p");
  if (l.resume_session_id) {
    args.push_back("--resume");
    args.push_back(*l.resume_session_id);
  }
  args.push_back(l.prompt);
  args.push_back("--append-system-prompt");
  args.push_back(l.system_prompt);
  args.push_back("--permission-mode");
  args.push_back(l.permission_mode);
  args.push_back("--max-turns");
  args.push_back(std::to_string(l.max_turns));
  if (l.dynamic_sections == state::DynamicSections::Exclude) args.push_back("--exclude-dynamic-system-prompt-sections");
  if (l.model) {
    args.push_back("--model");
    args.push_back(*l.model);
  }
  if (l.effort) {
    args.push_back("--effort");
    args.push_back(*l.effort);
  }
  if (l.mcp_config) {
    args.push_back("--mcp-config");
    args.push_back(mcp_config_path);
  }
  auto tool_list = [&args](const char* flag, const std::optional<std::vector<std::string>>& tools) {
    if (!tools || tools->empty()) return;
    std::string joined;
    for (const auto& tool : *tools) {
      if (!joined.empty()) joined += ",";
      joined += tool;
    }
    args.push_back(flag);
    args.push_back(joined);
  };
  tool_list("--disallowedTools", l.disallowed_tools);
  tool_list("--tools", l.tools);
  tool_list("--allowedTools", l.allowed_tools);
  return args;
}

Result<state::PtySession> spawn_stage_pty(std::shared_ptr<platform::shell::AppHandle> app, state::StageLaunch launch,
                                          std::optional<state::ProjectFolder> project) {
  auto transaction = observability::tracing_init::start_transaction("stage.spawn:" + launch.stage, "agent.spawn");
  observability::log::Span span(observability::log::Level::Info, kPtyLogTarget, "stage.spawn", {{"stage", launch.stage}});

  platform::ProcessSpec which;
  which.program = "which";
  which.args = {"claude"};
  auto found = platform::run_process(which);
  if (!found || !found->success()) return fail(kClaudeNotFound);

  auto version = agents::detect_claude_code_version();
  if (auto gate = agents::gate_claude_version(version); !gate) {
    state::track_from_state(app->state(), "agent.version_blocked",
                                {{"detected_version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)},
                                 {"minimum_version", agents::MIN_CLAUDE_VERSION}});
    return fail(gate.error());
  }

  std::optional<state::RetryContext> retry_context;
  if (launch.retry_count < launch.max_retries) retry_context = state::retry_context_of(launch);

  replace_nul_bytes(launch.prompt);
  replace_nul_bytes(launch.system_prompt);
  if (auto checked = check_prompt_arguments(launch); !checked) return fail(checked.error());
  if (auto resume = check_resume_id(launch); !resume) return fail(resume.error());

  auto pair = platform::PtyPair::open(platform::TerminalSize{24, 80});
  if (!pair) return fail("Failed to open PTY: " + pair.error());

  // The configuration carries the bearer token: a private file, never the command line.
  std::shared_ptr<platform::PrivateFile> mcp_file;
  if (launch.mcp_config) {
    auto json = launch.mcp_config->to_cli_json();
    if (!json) return fail(json.error());
    auto dir = platform::private_runtime_dir();
    if (!dir) return fail("Failed to write MCP config: " + dir.error());
    auto file = platform::PrivateFile::create(*dir, "mcp-config.json", *json);
    if (!file) return fail("Failed to write MCP config: " + file.error());
    mcp_file = std::move(*file);
  }

  platform::ProcessSpec spec;
  spec.program = "claude";
  spec.args = build_claude_args(launch, mcp_file ? mcp_file->path().string() : std::string());
  spec.cwd = launch.cwd;
  spec.env_set = {{"CLAUDE_CODE_DISABLE_WORKFLOWS", "1"}};
  // The agent CLI otherwise defers MCP tools once their descriptions are large (ours are): the
  // model then sees only their names and must look each one up before calling it, while the
  // stage prompts tell it our tools are loaded and callable at once. Keep them loaded.
  if (launch.mcp_config) spec.env_set.emplace_back("ENABLE_TOOL_SEARCH", "false");
  // The agent (and the agent CLI itself, for its context) runs git where it works. A folder that
  // someone committed in the shape of a git directory (HEAD, objects, refs, a config naming a
  // command to run, as `core.fsmonitor` does) would be taken for the repository there, and its
  // command run with the builder's rights: a build adopts whatever folder its worktree path holds.
  // Git then uses only repositories it finds through a `.git`, as every worktree we make has.
  for (auto& entry : worktree::git_config_env("safe.bareRepository", "explicit")) spec.env_set.push_back(std::move(entry));

  std::fprintf(stderr,
               "[spawn_stage_pty] prompt_len=%zu system_prompt_len=%zu permission=%s max_turns=%u has_mcp=%s "
               "disallowed=%s\n",
               launch.prompt.size(), launch.system_prompt.size(), launch.permission_mode.c_str(), launch.max_turns,
               launch.mcp_config ? "true" : "false", debug_list(launch.disallowed_tools).c_str());

  auto child = pair->spawn(spec);
  if (!child) return fail("Failed to spawn claude process: " + child.error());
  std::fprintf(stderr, "[spawn_stage_pty] spawned child pid=Some(%d)\n", (*child)->pid());

  return start_session(SessionStart{
      .app = std::move(app),
      .pair = std::move(*pair),
      .child = std::move(*child),
      .task_id = std::move(launch.task_id),
      .stage = launch.stage,
      .mode = std::move(launch.mode),
      .retry_context = std::move(retry_context),
      .retry_count = launch.retry_count,
      .idle_timeout_secs = launch.idle_timeout_secs,
      .max_duration_secs = launch.max_duration_secs,
      .private_file = std::move(mcp_file),
      .project = std::move(project),
  });
}

}  // namespace quorvel::agents
