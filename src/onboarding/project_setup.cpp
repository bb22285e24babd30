/*
 * Builds the prompts for the profile and design-system agents and starts their runs. A start goes
 * through its refusals, launches the agent, and leaves a monitor thread to settle the run once its
 * session ends. What a completed profile run left behind is handed on by after_profile_completed,
 * reached either from that monitor or from a status read that settles a stale run. Where both
 * extractions are started, the profile goes first and decides the result; a design start that
 * fails only warns.
 */
#include "onboarding/project_setup.hpp"

#include "config/agent_prompts.hpp"
#include "scanner/worktree_assets.hpp"

namespace quorvel::onboarding {

namespace fs = std::filesystem;

namespace {

// profile_instructions joins this head, the repository path, the body, the asset list and the tail
// in that order, so the spaces and newlines at the edges of the pieces matter.
constexpr std::string_view kProfileInstructionsHead =
    "You are the quorvel project profile extractor agent. Your job is to scan the project at ";
// The file name and JSON keys asked for in item 2 are the ones materialize_starter_tasks_in_dirs
// and parse_starter_tasks look for, so change them together. The escaped bytes are a UTF-8 dash; a
// hex escape swallows any hex digits that follow it directly, so keep the space after it.
constexpr std::string_view kProfileInstructionsBody =
    " and produce three output files:\n"
    "1. .quorvel/project.md \xE2\x80\x94 a structured project profile with `quorvel:` frontmatter (version, "
    "generated_at, updated_at, source: extracted).\n"
    "2. .quorvel/project-profile/starter-tasks.json \xE2\x80\x94 exactly 3 right-sized starter tasks the user could "
    "try first (small but genuinely useful features or improvements that touch a few files, not trivial one-liners "
    "and not sprawling rewrites), as {\"tasks\": [{\"title\", \"brief\", \"type\", \"area\"}]}. The `brief` has two "
    "parts separated by a single newline (a literal \\n inside the JSON string): what the user will build, then why "
    "it is worth building. NEVER propose a starter task that targets, modifies, or revolves around the .quorvel/ "
    "directory or any file inside it \xE2\x80\x94 that is quorvel's own scaffolding, not the user's project, so it "
    "must never appear as a task or in an `area`. For repositories with genuine code, each task must be a "
    "meaningful, right-sized improvement that references an actual file or area you saw (never a .quorvel/ path). "
    "For empty or minimal repositories (a hello-world or less, with little or no real application code), instead "
    "propose tasks that define the future project \xE2\x80\x94 its purpose, scope, or high-level architecture "
    "\xE2\x80\x94 rather than busywork or scaffolding edits; these project-defining tasks need not reference a real "
    "file.\n"
    "3. .quorvel/project-profile/worktree-assets.json \xE2\x80\x94 the local-only (gitignored) files and folders "
    "worth copying into a new worktree so it can run and be tested (environment files, local config, credentials), "
    "as {\"assets\": [\"repo/relative/path\", ...]}. Start from this automatically detected list, verify and adjust "
    "it, and EXCLUDE dependency and build directories (node_modules, target, dist, build, .next, vendor, and cache "
    "dirs):\n";
// Overwriting matters because is_default_profile goes by the marker in the first three lines of
// project.md: while that marker stays there, the profile counts as the default.
constexpr std::string_view kProfileInstructionsTail =
    "\n\nUse the Write tool to create all three files, overwriting the existing default template. Read the "
    "project's configuration files, directory structure, and conventions to build an accurate, project-specific "
    "profile. The frontmatter's `source: extracted` line is required \xE2\x80\x94 it is how quorvel knows the "
    "profile is no longer the default template.";
// Takes the list's place when nothing was detected, so that the body's closing colon is still
// followed by something.
constexpr std::string_view kNoneDetected =
    "(none detected automatically \xE2\x80\x94 inspect the project for gitignored env/config files)";

std::string with_agent_prompt(std::string instructions, std::string_view prompt_name) {
  auto prompt = config::get_embedded_agent_prompt(prompt_name);
  // With no built-in prompt the instructions stand alone, without a dangling separator.
  if (!prompt || prompt->empty()) return instructions;
  return instructions + "\n\n---\n\n" + std::string(*prompt);
}

}  // namespace

std::string profile_instructions(const fs::path& repo, const std::vector<std::string>& detected) {
  std::string list;
  // The separator goes before each entry but the first, so ".env" and "a.json" give "- .env\n-
  // a.json" with no newline at the end; the tail brings its own blank line.
  for (const auto& path : detected) list += (list.empty() ? "- " : "\n- ") + path;
  if (list.empty()) list = std::string(kNoneDetected);
  return std::string(kProfileInstructionsHead) + repo.string() + std::string(kProfileInstructionsBody) + list +
         std::string(kProfileInstructionsTail);
}

// The kickoff is passed as the agent's prompt and the long instructions as its system prompt,
// which is why this text points there for the details.
std::string profile_kickoff(const fs::path& repo) {
  return "Scan the project at " + repo.string() +
         " and extract its project profile. Produce .quorvel/project.md with `quorvel: source: extracted` "
         "frontmatter, and .quorvel/project-profile/starter-tasks.json with 3 starter tasks. Follow the "
         "instructions in your system prompt.";
}

std::string design_instructions(const fs::path& repo) {
  return "You are the quorvel design system extractor agent. Your job is to scan the project at " + repo.string() +
         " and produce two output files:\n1. .quorvel/design-system/design-system.md \xE2\x80\x94 structured design "
         "system documentation\n2. .quorvel/design-system/design-tokens.json \xE2\x80\x94 machine-readable token "
         "values\n\nUse the Write tool to create both files. Overwrite the existing default templates.\nRead the "
         "project's CSS files, token definitions, theme configs, and design docs to extract the actual design "
         "system. If the project has no styling, produce minimal output noting that no conventions were detected.";
}

std::string design_kickoff(const fs::path& repo) {
  return "Scan the project at " + repo.string() +
         " and extract its design system. Produce .quorvel/design-system/design-system.md and "
         ".quorvel/design-system/design-tokens.json. Follow the instructions in your system prompt.";
}

Result<std::string> start_profile_extraction_core(const std::shared_ptr<ProjectSetupHost>& host) {
  const ExtractionKind& kind = profile_kind();
  QV_TRY_ASSIGN(fs::path repo, host->repo());
  const fs::path quorvel_dir = repo / ".quorvel";
  // This must come before the sign-in probe: a refused sign-in overwrites the status file, and
  // would otherwise replace the record of a run that is still alive.
  QV_TRY(check_not_running(*host, quorvel_dir, kind));

  insight::ClaudeAuthCheck auth = host->probe_sign_in(repo);
  if (!auth.authenticated) {
    const std::string now = now_iso8601();
    // No agent was started, so the run begins and ends at the same moment and has no session id.
    ExtractionStatus refused{"failed", now, now, "signin_unconfirmed:" + auth.reason, std::nullopt};
    // A failed write only warns, so the event still goes out and the caller still gets the sign-in
    // error.
    if (auto written = write_run_status(quorvel_dir, kind, refused); !written)
      host->diagnostic("Warning: failed to write sign-in refusal status: " + written.error());
    host->emit(kind.event, status_changed_payload(refused));
    return fail("SIGNIN_UNCONFIRMED: sign-in not confirmed (" + auth.reason + ")");
  }
  // Unlike a refused sign-in, a lack of slots returns without touching the status file or emitting
  // an event.
  QV_TRY(check_free_slot(*host));

  const std::string instructions = profile_instructions(repo, scanner::detect_worktree_assets(repo));
  auto launch = extraction_launch(*host, repo, kind, profile_kickoff(repo), with_agent_prompt(instructions, kind.prompt_name));
  QV_TRY_ASSIGN(std::string session_id, launch_run(*host, quorvel_dir, kind, std::move(launch)));
  // The monitor's thread outlives this call, so the callback holds the shared host and its own
  // copy of the path; references to these locals would dangle. A run settled as failed hands
  // nothing on.
  spawn_completion_monitor(host, session_id, quorvel_dir, kind, [host, quorvel_dir](const ExtractionStatus& settled) {
    if (settled.status == "completed") after_profile_completed(*host, quorvel_dir);
  });
  return session_id;
}

// Follows the profile start without the sign-in probe, so a plain AgentHost is enough, and gives
// the monitor no callback because nothing is done with the output here.
Result<std::string> start_design_extraction_core(const std::shared_ptr<AgentHost>& host) {
  const ExtractionKind& kind = design_kind();
  QV_TRY_ASSIGN(fs::path repo, host->repo());
  const fs::path quorvel_dir = repo / ".quorvel";
  QV_TRY(check_not_running(*host, quorvel_dir, kind));
  QV_TRY(check_free_slot(*host));
  auto launch = extraction_launch(*host, repo, kind, design_kickoff(repo),
                                  with_agent_prompt(design_instructions(repo), kind.prompt_name));
  QV_TRY_ASSIGN(std::string session_id, launch_run(*host, quorvel_dir, kind, std::move(launch)));
  spawn_completion_monitor(host, session_id, quorvel_dir, kind);
  return session_id;
}

void fan_out_design_extraction(const std::shared_ptr<AgentHost>& host) {
  if (auto started = start_design_extraction_core(host); !started)
    host->diagnostic("Warning: failed to start design-system extraction in parallel: " + started.error());
}

Result<std::string> start_project_setup(const std::shared_ptr<ProjectSetupHost>& host) {
  // A failed profile start returns here, before the design run is tried. Once it succeeds, its
  // session already fills a slot: with a limit of 1 the design start is refused as busy (1/1)
  // while the profile agent runs, and only a warning tells of it.
  QV_TRY_ASSIGN(std::string session_id, start_profile_extraction_core(host));
  fan_out_design_extraction(host);
  return session_id;
}

void trigger_project_setup_if_needed(const std::shared_ptr<ProjectSetupHost>& host) {
  auto repo = host->repo();
  // Having no open repository is passed over silently. An unreadable or missing project.md counts
  // as the default, so such a repository gets set up as well.
  if (!repo || !is_default_profile(*repo / ".quorvel")) return;
  auto started = start_profile_extraction_core(host);
  // There is no result to return, so the outcome goes to the diagnostics, and a failed profile
  // start also keeps the design run from starting.
  if (!started) {
    host->diagnostic("Warning: failed to start project setup: " + started.error());
    return;
  }
  host->diagnostic("Project setup started (session " + *started + ")");
  fan_out_design_extraction(host);
}

Result<ExtractionStatus> get_profile_extraction_status(ProjectSetupHost& host) {
  QV_TRY_ASSIGN(fs::path repo, host.repo());
  const fs::path quorvel_dir = repo / ".quorvel";
  // This covers runs whose monitor is gone, for example after a restart; without the callback
  // their starter items and worktree assets would never be handed on.
  return get_run_status(host, profile_kind(), [&](const ExtractionStatus& settled) {
    if (settled.status == "completed") after_profile_completed(host, quorvel_dir);
  });
}

void after_profile_completed(ProjectSetupHost& host, const fs::path& quorvel_dir) {
  auto warn = [&host](const std::string& line) { host.diagnostic(line); };
  // Even when this is false the call below is still made, because it also removes the starter
  // file.
  const bool create_items = !host.has_ever_shipped();
  const std::uint32_t created = materialize_starter_tasks_in_dirs(
      quorvel_dir / "project-profile", quorvel_dir / "backlog", create_items, host.starter_item_writer(), warn);
  // With nothing created there is no backlog change to commit or announce.
  if (created > 0) {
    host.enqueue_backlog_commit("create starter tasks from project scan");
    host.emit("quorvel:backlog-changed", nullptr);
  }
  // The state folder's parent is taken as the repository. A bare relative ".quorvel" has no parent
  // path and is skipped.
  if (quorvel_dir.has_parent_path()) materialize_worktree_assets_into_config(quorvel_dir, quorvel_dir.parent_path(), warn);
}

}  // namespace quorvel::onboarding
