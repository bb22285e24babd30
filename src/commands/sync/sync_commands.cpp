// The page's commands on the open project's background sync: its status and log, pulls and
// pushes on request, offline work, the push reminder and the publish-readiness probes. Each
// forwards its decoded arguments to the sync's own operations.

#include "commands/registry.hpp"
#include "state/app_state.hpp"
#include "sync/requests.hpp"

namespace quorvel::commands {

namespace {

namespace orch = sync::orchestrator;

// Shared by set_offline_mode and dismiss_onboarding_to_offline. The mode is set for the open
// repository, so both commands fail when its path cannot be had.
Answer set_offline(bool enabled, Context& ctx) {
  QV_TRY_ASSIGN(const auto repo, ctx.state.get_repo_path());
  return answer_status(orch::set_offline_mode(ctx.state.sync_orchestrator, repo, enabled));
}

}  // namespace

// Most of these commands act on the orchestrator held in the application state; only
// probe_publish_readiness and get_sync_log go without it. Arguments are checked before the sync is
// touched.
void register_sync_commands(CommandTable& table) {
  table.add("get_sync_status", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    return answer_json(orch::get_sync_status(ctx.state.sync_orchestrator));
  });
  table.add("trigger_sync", Mode::Sync,
            [](Args&, Context& ctx) { return answer_status(orch::trigger_sync(ctx.state.sync_orchestrator)); });
  table.add("trigger_pull", Mode::Sync,
            [](Args&, Context& ctx) { return answer_status(orch::trigger_pull(ctx.state.sync_orchestrator)); });
  table.add("trigger_push", Mode::Sync,
            [](Args&, Context& ctx) { return answer_status(orch::trigger_push(ctx.state.sync_orchestrator)); });
  // The return type is spelled out because the early error and the Json differ in type, and a
  // lambda cannot deduce one type from both.
  table.add("cancel_sync", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    QV_TRY_ASSIGN(std::string said, orch::cancel_sync(ctx.state.sync_orchestrator));
    return Json(std::move(said));
  });
  table.add("set_offline_mode", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    const bool enabled = args.get<bool>("enabled");
    if (!args.ok()) return fail(args.error());
    return set_offline(enabled, ctx);
  });
  // Takes no arguments: it does what set_offline_mode does with enabled true.
  table.add("dismiss_onboarding_to_offline", Mode::Sync, [](Args&, Context& ctx) { return set_offline(true, ctx); });
  table.add("snooze_push_nudge", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    const auto seconds = args.get<std::uint64_t>("seconds");
    if (!args.ok()) return fail(args.error());
    return answer_status(orch::snooze_push_nudge(ctx.state.sync_orchestrator, seconds));
  });
  // Probes the open repository, unlike probe_publish_readiness, which is told its path by the
  // page.
  table.add("run_readiness_probes", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    QV_TRY_ASSIGN(const auto repo, ctx.state.get_repo_path());
    return answer_json(orch::run_readiness_probes(ctx.state.sync_orchestrator, repo));
  });
  // Leaves the context unused, so it can be asked about a folder that is not the open project. The
  // probe's findings are sent as the answer, and the only error given here is for unreadable
  // arguments.
  table.add("probe_publish_readiness", Mode::Sync, [](Args& args, Context&) -> Answer {
    const auto repo = args.get<std::string>("repoPath");
    const auto base = args.get<std::optional<std::string>>("baseBranch");
    if (!args.ok()) return fail(args.error());
    return json_form(orch::probe_publish_readiness(repo, base));
  });
  // Reads the log by repository path and not through the orchestrator. An absent limit is passed
  // on as an empty optional, so no default is chosen here.
  table.add("get_sync_log", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    const auto limit = args.get<std::optional<std::uint32_t>>("limit");
    if (!args.ok()) return fail(args.error());
    QV_TRY_ASSIGN(const auto repo, ctx.state.get_repo_path());
    return answer_json(Result<std::vector<sync::state::SyncOutcome>>(orch::get_sync_log(repo, limit)));
  });
}

}  // namespace quorvel::commands
