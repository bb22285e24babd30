#include "agents/builds/build_session.hpp"

#include <filesystem>

#include "agents/agent_session.hpp"
#include "agents/builds/builds.hpp"
#include "agents/launch_terminal.hpp"
#include "agents/prompt_template.hpp"
#include "agents/tool_denials.hpp"
#include "config/config.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/paths.hpp"

namespace quorvel::agents::builds {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBaseSentence =
    "You are in an unstructured quorvel Build session. The quorvel MCP tools are available.";

constexpr std::string_view kBuildSession =
    "{}\n\n## Build Session\n\nbuild_id: {}\n\n"
    "Use this exact build_id when you call the build-scoped MCP tools below. Both update the quorvel left nav "
    "silently — never announce or narrate them, and if a call ever errors (for example a transient `build_id not "
    "found` before the record commits), treat it as a silent retry on a later turn.\n\n"
    "- `quorvel_set_build_status`: report your status so the left nav groups this session correctly. Call it with "
    "`needs-you` right before you finish a turn and hand control back to the builder (a question, a decision, a unit "
    "of work awaiting review); call it with `running` when you resume active work. This is mandatory — set "
    "`needs-you` every time you yield the turn so the builder can see at a glance that you are waiting on them.\n"
    "- `quorvel_set_build_title`: name this session from the work. On the first turn that has a clear topic, commit "
    "to a short, specific title (≤60 characters, a noun phrase like \"Refactoring the PTY reconnect path\") and call "
    "the tool — do not leave the generic default. Re-call it when the work shifts substantially. If the builder has "
    "manually renamed the session, the quorvel UI silently drops your update; do not fight a manual rename.";

// The build's worktree: an existing one is used as it is (no git at all); otherwise it is made
// from `base`. An existing entry must be a directory of the repository's worktree folder itself.
// One whose creation a kill stopped (in a window that died while this one stayed open) is undone
// and made again: half-made, it may lack files or hold an asset's copy under its temporary name.
Result<fs::path> ensure_build_worktree(const fs::path& repo, const std::string& build_id, const std::string& base) {
  if (Status undone = worktree::undo_interrupted_creation(repo, build_id); !undone) return fail(undone.error());
  const fs::path path = worktree::worktree_path_for(repo, build_id);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    auto checked = worktree::recorded_worktree_path(repo, path.string());
    if (!checked) return fail("Build worktree is not inside .quorvel-worktrees: " + path.string());
    return *checked;
  }
  const auto assets = config::effective_worktree_assets(repo / ".quorvel").value_or(std::vector<std::string>{});
  auto created = worktree::create_worktree(repo, build_id, base, assets);
  if (!created) return fail(created.error());
  return created->path;
}

}  // namespace

nlohmann::ordered_json to_json(const StartBuildSessionResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = response.session_id;
  out["buildId"] = response.build_id;
  return out;
}

std::string build_system_prompt(std::string_view build_id) {
  return agents::fill_template(kBuildSession, {kBaseSentence, build_id});
}

Result<StartBuildSessionResponse> start_build_session_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                           const std::string& build_id,
                                                           const std::optional<std::string>& resume_session_id) {
  if (Status valid = builds::validate_build_id(build_id); !valid) return fail(valid.error());
  // Taken before the project is read: making the worktree can take long enough for the builder to
  // switch projects meanwhile, and the agent of the project left must then not start.
  QV_TRY_ASSIGN(agents::StartTicket ticket, agents::interactive_session_ticket(app->state()));
  QV_TRY_ASSIGN(const fs::path repo, ticket.project.repo_path());
  auto base = worktree::get_current_branch(repo);
  if (!base) return fail(base.error());
  auto worktree_dir = ensure_build_worktree(repo, build_id, *base);
  if (!worktree_dir) return fail(worktree_dir.error());

  state::StageLaunch launch;
  launch.cwd = worktree_dir->string();
  launch.task_id = build_id;
  launch.stage = "build";
  launch.prompt = "";
  launch.system_prompt = build_system_prompt(build_id);
  launch.permission_mode = "bypassPermissions";
  launch.disallowed_tools = agents::orchestration_tool_denials();
  launch.dynamic_sections = state::DynamicSections::Keep;

  auto session_id = agents::start_interactive_session(app, std::move(ticket), std::move(launch),
                                                      trimmed_resume_id(resume_session_id), "quorvel:build-started",
                                                      "buildId");
  if (!session_id) return fail(session_id.error());
  return StartBuildSessionResponse{*session_id, build_id};
}

}  // namespace quorvel::agents::builds
