// The page's commands on task worktrees: completion, the on-demand sync and staleness, the diff
// and file view.

#include "agents/consolidation_session.hpp"
#include "commands/registry.hpp"
#include "state/app_state.hpp"
#include "workflow/completion.hpp"
#include "workflow/sync_outcomes.hpp"
#include "workflow/task_diff.hpp"

namespace quorvel::commands {

namespace {

// Chosen for a named result, such as completed in complete_task, whose record must stay intact.
// Handlers that pass a call's result straight in get the overload below.
template <class T>
Answer json_answer(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return to_json(*result);  // found beside the record's type
}

// A result used once: its text moves into the answer instead of being copied.
template <class T>
Answer json_answer(Result<T>&& result) {
  if (!result) return std::unexpected(result.error());
  // result has a name and so counts as an lvalue here; without std::move the record would not be
  // moved from.
  return to_json(std::move(*result));
}

// An absent flag and an explicit false both mean No.
workflow::IncludeWorkingTree include_flag(const std::optional<bool>& flag) {
  return flag.value_or(false) ? workflow::IncludeWorkingTree::Yes : workflow::IncludeWorkingTree::No;
}

}  // namespace

// Each handler reads its arguments, tests args.ok() once after the last read, and only then calls
// into workflow. Staleness alone runs in Mode::Sync; the others are Mode::Blocking.
void register_worktree_commands(CommandTable& table) {
  table.add("complete_task", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    // Kept in a variable because it is used twice: for the consolidation step, which runs only
    // after a successful completion, and for the answer. Without a ticket that step is skipped and
    // the answer is the same.
    auto completed = workflow::complete_task(id, *ctx.app);
    if (completed) {
      // Counts toward the next memory consolidation, which starts on a thread of its own.
      if (auto ticket = agents::start_ticket(ctx.state)) {
        // A task without a workflow record passes no tier. The tier is copied, not moved, because
        // completed is still needed for the answer.
        const auto tier = completed->workflow ? std::optional<std::string>(completed->workflow->tier) : std::nullopt;
        agents::consolidation::trigger_consolidation_if_needed(ctx.app, std::move(*ticket), id, tier);
      }
    }
    // Passing a named value picks the overload that leaves the record intact; a failed completion
    // also ends here, as an error answer.
    return json_answer(completed);
  });

  table.add("sync_worktree_now", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(workflow::sync_worktree_now(id, *ctx.app));
  });

  table.add("get_worktree_staleness", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(workflow::get_worktree_staleness(id, ctx.state));
  });

  table.add("get_task_diff", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    // Read as an optional, so the page may leave the argument out without making args.ok() fail.
    auto include = args.get<std::optional<bool>>("includeWorkingTree");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(workflow::get_task_diff(id, include_flag(include), ctx.state));
  });

  table.add("get_task_diff_files", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto include = args.get<std::optional<bool>>("includeWorkingTree");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(workflow::get_task_diff_files(id, include_flag(include), ctx.state));
  });

  table.add("get_task_file_lines", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto path = args.get<std::string>("path");
    auto include = args.get<std::optional<bool>>("includeWorkingTree");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(workflow::get_task_file_lines(id, path, include_flag(include), ctx.state));
  });
}

}  // namespace quorvel::commands
