#include "project/project_session.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "agents/chats/chats.hpp"
#include "backlog/backlog_service.hpp"
#include "config/claude_permissions.hpp"
#include "config/scaffold.hpp"
#include "mcp_consent/consent.hpp"
#include "memory/external_edit.hpp"
#include "memory/feedback.hpp"
#include "memory/migrator.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "observability/tracing_init.hpp"
#include "onboarding/app_host.hpp"
#include "onboarding/extraction_status.hpp"
#include "platform/process.hpp"
#include "platform/shell/shell.hpp"
#include "project/port_file.hpp"
#include "project/project_config.hpp"
#include "project/project_paths.hpp"
#include "project/project_services.hpp"
#include "project/watcher_start.hpp"
#include "recent/recent.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "sync/stragglers.hpp"
#include "tasks/create_task.hpp"
#include "tasks/readme.hpp"
#include "tasks/task_files.hpp"
#include "util/atomic_write.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"
#include "util/utf8.hpp"
#include "workflow/completion.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;
using platform::shell::AppHandle;

namespace {

constexpr const char* kTarget = "quorvel::commands::tasks";

// The components that make a path this project: empty components (repeated or trailing
// separators) and "." after the first do not count.
std::vector<std::string> significant_components(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || (s == "." && !parts.empty())) continue;
    parts.push_back(std::move(s));
  }
  return parts;
}

// The path of the last project for which "project.opened" was recorded in this process.
std::mutex g_last_opened_mu;
std::optional<fs::path> g_last_project_opened_path;

// Later subsystems that opening a project hands work to. Each says plainly that it did nothing.

void warn(const char* message, const std::string& error) { observability::log::warn(kTarget, message, {{"error", error}}); }

// The state directory belongs at the repository's top: a task's worktree holds the whole
// repository and its agent works from that top, so a folder inside a repository made a project
// would have its tasks run beside files that are not the project's, and its own `.quorvel` would
// be checked out in each worktree instead of shared.
Status check_repository_top(const fs::path& repo, const std::string& path) {
  auto top = platform::run_git(repo, {"rev-parse", "--show-toplevel"});
  if (!top || !top->success()) return ok();
  const std::string toplevel = util::trim_copy(util::lossy_utf8(top->out));
  std::error_code ec;
  if (!toplevel.empty() && !fs::equivalent(toplevel, repo, ec) && !ec)
    return fail("Not the top folder of a git repository: " + path + " lies inside the repository at " + toplevel +
                ". Open " + toplevel + " as the project instead.");
  return ok();
}

}  // namespace

bool same_project_path(const fs::path& a, const fs::path& b) {
  return significant_components(a) == significant_components(b);
}

void enqueue_scaffold_baseline_commit_if_needed(const fs::path& repo, state::AppState& state) {
  if (!is_dir(repo / ".quorvel")) return;
  auto listed = platform::run_git(repo, {"ls-files", "--", ".quorvel/"});
  if (!listed) {
    observability::log::debug(kTarget, "open-sweep: git ls-files spawn failed; skipping", {{"error", listed.error()}});
    return;
  }
  if (!listed->success()) {
    observability::log::debug(kTarget, "open-sweep: git ls-files failed; skipping",
               {{"stderr", util::trim_copy(util::lossy_utf8(listed->err))}});
    return;
  }
  auto slot = state.sync_orchestrator.lock();
  if (slot.poisoned() || !*slot) return;  // nothing to hand the files to
  namespace orch = sync::orchestrator;
  if (listed->out.empty()) {
    (void)(*slot)->enqueue_artifact_commit(orch::ArtifactScope::scaffold(), "baseline", {".quorvel"});
    return;
  }
  for (auto& commit : orch::classify_quorvel_stragglers(repo))
    (void)(*slot)->enqueue_artifact_commit(commit.scope, std::move(commit.message), std::move(commit.paths));
}

namespace {

enum class Opening { Open, Switch };

// Stores the path of the project being opened. A switch stopped every session of the project left
// before readying this one, and the path of that project stayed stored meanwhile: a session started
// since then read it, so it is stopped here too, and the registry's generation is advanced with the
// path, under the registry's lock. A start that notes the generation before it reads the project
// then has either the project left, with a generation its registration is refused for, or this one.
Status store_project_path(state::AppState& state, const fs::path& repo, Opening opening) {
  if (opening == Opening::Open) return state.set_repo_path(repo);
  auto registry = state.pty_manager.lock();
  if (!registry.poisoned()) state::abort_all_for_switch(*registry);
  return state.set_repo_path(repo);
}

Result<scanner::RepoInfo> open_project_as(const std::string& path, std::shared_ptr<AppHandle> app,
                                          state::AppState& state, Opening opening) {
  auto txn = observability::tracing_init::start_transaction("repo.open", "project");
  observability::sentry::record_breadcrumb("project", "open_project: " + path);
  const fs::path repo(path);
  // Checked before the path is stored, so a mistyped folder leaves the open project as it was.
  if (!is_dir(repo)) return fail("Path is not a directory: " + path);
  QV_TRY(refuse_per_user_folder(repo));
  // A `.quorvel` committed as a link to a folder elsewhere is no project state of this one: every
  // write through it is refused, so the project is not brought up half-way (presence, sync and
  // their locks) on top of someone else's folder.
  QV_TRY(util::check_quorvel_folder(repo / ".quorvel"));
  // A `.quorvel` committed in a folder inside a repository (a package of a monorepo, say) is not
  // brought up there; the builder is told which folder to open instead.
  if (is_dir(repo / ".quorvel")) QV_TRY(check_repository_top(repo, path));
  // A repository git refuses to touch can be neither scanned nor set up; told as "no repository
  // yet", the builder would be sent to run `git init` over it.
  QV_TRY(refuse_repository_git_distrusts(repo, path));
  QV_TRY(store_project_path(state, repo, opening));
  auto info = scanner::scan_repo_at_path(repo);
  if (!info) return info;

  // A `.quorvel` in a folder outside git (no branch: no repository, or not one commit yet) is no
  // project to bring up: every stage works in a git worktree. Such a folder is only scanned and
  // remembered, as one without `.quorvel`, and nothing is written into it; the setup screen says
  // what is missing.
  if (info->has_quorvel && info->git_branch) {
    const fs::path qdir = repo / ".quorvel";
    if (std::size_t removed = config::remove_stale_temp_files(qdir, std::chrono::system_clock::now()))
      observability::log::info(kTarget, "Removed temporary files left by interrupted writes", {{"count", std::to_string(removed)}});
    // Before the open sweep below, so that their state.json is committed with the rest. A change
    // with a note (a creation's too) is finished from it first: only a folder a creation without
    // one left gets a blank record.
    for (const std::string& id : tasks::finish_interrupted_task_changes(repo, state))
      observability::log::info(kTarget, "Settled a change of a task's files that was interrupted", {{"task_id", id}});
    for (const std::string& id : tasks::finish_interrupted_task_creations(repo, std::chrono::system_clock::now()))
      observability::log::info(kTarget, "Finished a task whose creation was interrupted", {{"task_id", id}});
    // After the tasks: whether a promoted task was made is read from its settled files.
    for (const std::string& id : agents::chats::finish_interrupted_chat_promotions(repo, state))
      observability::log::info(kTarget, "Settled a chat's promotion into a task that was interrupted", {{"task_id", id}});
    for (const std::string& id : backlog::finish_interrupted_promotions(repo))
      observability::log::info(kTarget, "Settled a backlog item's promotion that was interrupted", {{"task_id", id}});
    // Before anything writes the entries again: whether an interrupted sweep's counts went in is
    // read from them.
    for (auto finish : {memory::usage::finish_interrupted_sweep, memory::feedback::finish_interrupted_sweep})
      if (auto r = finish(repo); !r) warn("Failed to settle a memory log sweep an interrupted run left", r.error());
    if (auto r = memory::store::finish_interrupted_render(repo); !r)
      warn("Failed to render the memory files an interrupted change left behind", r.error());
    // What a killed run left half-done in git is finished or undone before anything else uses it.
    workflow::settle_interrupted_operations_at_open(repo, state);
    start_presence_manager_for_repo(repo, state);
    const std::string base = config::effective_base_branch(qdir, repo);
    spawn_sync_orchestrator_for_repo(repo, app, base, state);
    enqueue_scaffold_baseline_commit_if_needed(repo, state);
    if (auto w = project::start_watcher_for_repo(app, state); !w) warn("Failed to start filesystem watcher", w.error());
    if (auto s = config::scaffold_quorvel_dir(qdir); !s) warn("Failed to re-scaffold .quorvel/", s.error());
    project::rewrite_port_file_from_state(state, repo);
    if (auto g = config::ensure_project_claude_permissions(repo, project_tier_switches(qdir)); !g)
      warn("Failed to write .claude/settings.json grant", g.error());
    if (auto m = memory::store::initialize_if_needed(repo); !m) warn("Failed to run memory migrator", m.error());
    backlog::start_grooming_resume(app);
  }

  if (auto r = recent::add_recent_project_internal(*app, path); !r) warn("Failed to add to recent projects", r.error());

  bool record = false;
  {
    std::lock_guard lk(g_last_opened_mu);
    if (!g_last_project_opened_path || !same_project_path(*g_last_project_opened_path, repo)) {
      g_last_project_opened_path = repo;
      record = true;
    }
  }
  if (record) {
    state::track_from_state(state, "project.opened",
                                {{"languages", info->languages},
                                 {"frameworks", info->frameworks},
                                 {"task_count", info->task_count},
                                 {"has_quorvel", info->has_quorvel},
                                 {"has_claude_md", info->has_claude_md}});
  }
  return info;
}

}  // namespace

Result<scanner::RepoInfo> open_project(const std::string& path, std::shared_ptr<AppHandle> app,
                                       state::AppState& state) {
  return open_project_as(path, std::move(app), state, Opening::Open);
}

Status init_quorvel(const std::string& path, std::shared_ptr<AppHandle> app, state::AppState& state) {
  const fs::path repo(path);
  // The command runs off the window's thread (a first set-up can wait a minute on the agent CLI's
  // sign-in probe): each slow step is announced, so the set-up screen can say what is going on.
  auto progress = [&](const char* step) {
    platform::shell::emit_to(app.get(), kInitProgressEvent, nlohmann::json{{"path", path}, {"step", step}});
  };
  // Initialising never invents the folder: a mistyped path is refused, not created with parents.
  if (!is_dir(repo)) return fail("Path is not a directory: " + path);
  QV_TRY(refuse_per_user_folder(repo));
  // Every stage works in a git worktree of the project: a folder outside git is refused before
  // anything is written, rather than failing later with git's own words under an agent.
  QV_TRY(require_git_checkout(repo, path));
  QV_TRY(check_repository_top(repo, path));
  const fs::path qdir = repo / ".quorvel";
  progress("scaffold");
  if (Status made = util::create_dirs_below(repo, qdir); !made) return fail("Failed to create .quorvel/: " + made.error());
  QV_TRY(config::scaffold_quorvel_dir(qdir));
  // The seed memory files get their baseline hashes now, so the set-up's first commit carries
  // them and a clone of it finds nothing to record when it is opened.
  if (auto d = memory::external_edit::detect_pending(repo); !d) warn("Failed to record the memory files' hashes", d.error());
  tasks::regenerate_readme(qdir);

  progress("scan");
  if (auto info = scanner::scan_repo_at_path(repo)) {
    // A file that cannot be read is left without a word; only a failed write is told.
    bool read = false;
    auto recorded = config::update_config_file(qdir, config::read_raw_config_from_path,
                                               [&](config::QuorvelConfig& cfg) -> Result<bool> {
      read = true;
      if (!cfg.repo) cfg.repo = config::RepoConfig{};
      auto& r = *cfg.repo;
      if (!r.name) {
        fs::path p = repo;
        if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
        std::string name = p.filename().string();
        if (!name.empty() && util::is_valid_utf8(name)) r.name = name;
      }
      if (!r.languages && !info->languages.empty()) r.languages = info->languages;
      if (!r.frameworks && !info->frameworks.empty()) r.frameworks = info->frameworks;
      if (!r.test_runner && info->test_runner) r.test_runner = info->test_runner;
      if (!r.run_command && info->run_command) r.run_command = info->run_command;
      if (!r.ci_cd && info->ci_cd) r.ci_cd = info->ci_cd;
      return true;
    });
    if (!recorded && read) warn("Failed to write scanner results to config.yaml", recorded.error());
    if (onboarding::is_default_profile(qdir)) {
      if (auto w = util::atomic_write_text(qdir / "project.md", config::generate_project_md(*info)); !w)
        warn("Failed to write project.md", w.error());
    }
  }

  progress("services");
  QV_TRY(state.set_repo_path(repo));
  start_presence_manager_for_repo(repo, state);
  if (auto w = project::start_watcher_for_repo(app, state); !w) warn("Failed to start filesystem watcher", w.error());
  QV_TRY_ASSIGN(const fs::path open_repo, state.get_repo_path());
  project::rewrite_port_file_from_state(state, open_repo);
  if (auto g = config::ensure_project_claude_permissions(repo, project_tier_switches(open_repo / ".quorvel")); !g)
    warn("Failed to write .claude/settings.json grant", g.error());

  // The agent CLI's own safety settings change only under the builder's consent: the consent grant
  // switches off its bypass-mode prompt, and a project initialised under it is marked trusted.
  if (auto home = mcp_consent::home_path()) mcp_consent::trust_project_under_consent(*home, repo);
  progress("analysis");
  onboarding::trigger_project_setup_if_needed(onboarding::app_setup_host(app));
  return ok();
}

Result<scanner::RepoInfo> switch_project(const std::string& path, std::shared_ptr<AppHandle> app,
                                         state::AppState& state) {
  observability::sentry::record_breadcrumb("project", "switch_project: " + path);
  const fs::path repo(path);
  if (!is_dir(repo)) return fail("Directory does not exist: " + path);
  // Refused before anything of the open project is stopped.
  QV_TRY(refuse_per_user_folder(repo));
  QV_TRY(util::check_quorvel_folder(repo / ".quorvel"));
  if (is_dir(repo / ".quorvel")) QV_TRY(check_repository_top(repo, path));
  QV_TRY(refuse_repository_git_distrusts(repo, path));

  if (auto current = state.get_repo_path(); current && same_project_path(*current, repo)) {
    if (auto r = recent::add_recent_project_internal(*app, path); !r) warn("Failed to add to recent projects", r.error());
    return scanner::scan_repo_at_path(repo);
  }

  {
    auto registry = state.pty_manager.lock();
    if (!registry.poisoned()) state::abort_all_for_switch(*registry);
  }
  (void)state.clear_watcher();
  // Both stop before the next project is opened, so neither writes into a folder it no longer owns.
  stop_project_services(state, SyncStop::Flush);
  if (auto old = state.get_repo_path()) project::remove_port_file(*old);
  return open_project_as(path, std::move(app), state, Opening::Switch);
}

}  // namespace quorvel::project
