// The page's commands on task worktrees: completion, the on-demand sync and staleness, the diff
// and file view.

#include "commands/registry.hpp"
#include "commands/tasks/worktree/completion.hpp"
#include "commands/tasks/worktree/sync_outcomes.hpp"
#include "commands/tasks/worktree/task_diff.hpp"

namespace quorvel::commands {

namespace tasks_ns = quorvel::commands::tasks;

namespace {

// Turns a result into the page's answer: an error passes on unchanged, a record goes through
// to_json. The call is qualified, so it sees only the overloads declared by the headers included
// above; a new record type needs its to_json declared in one of them.
template <class T>
Answer json_answer(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return tasks_ns::to_json(*result);
}

// An absent flag and an explicit false both mean No, so uncommitted work is included only on
// request.
tasks_ns::IncludeWorkingTree include_flag(const std::optional<bool>& flag) {
  return flag.value_or(false) ? tasks_ns::IncludeWorkingTree::Yes : tasks_ns::IncludeWorkingTree::No;
}

}  // namespace

// Each handler reads its arguments, tests args.ok() once after the last read, and only then calls
// the task function. Staleness is the one command here in Mode::Sync; the others are
// Mode::Blocking.
void register_worktree_commands(CommandTable& table) {
  table.add("complete_task", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(tasks_ns::complete_task(id, *ctx.app));
  });

  table.add("sync_worktree_now", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(tasks_ns::sync_worktree_now(id, *ctx.app));
  });

  table.add("get_worktree_staleness", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(tasks_ns::get_worktree_staleness(id, ctx.state));
  });

  table.add("get_task_diff", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    // Read as an optional, so the page may leave the argument out without making args.ok() fail.
    auto include = args.get<std::optional<bool>>("includeWorkingTree");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(tasks_ns::get_task_diff(id, include_flag(include), ctx.state));
  });

  table.add("get_task_file_lines", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto path = args.get<std::string>("path");
    auto include = args.get<std::optional<bool>>("includeWorkingTree");
    if (!args.ok()) return std::unexpected(args.error());
    return json_answer(tasks_ns::get_task_file_lines(id, path, include_flag(include), ctx.state));
  });
}

}  // namespace quorvel::commands
