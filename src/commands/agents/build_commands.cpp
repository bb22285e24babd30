// The page's commands over build records: decode the arguments, call the record operation.

#include <optional>
#include <string>
#include <vector>

#include "agents/builds/builds.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

// A handler that takes arguments reads them all, checks args.ok() once, and only then calls the
// record operation, so a request that fails to decode changes no record. Keep that order in a new
// command: the values are not usable before the check.
void register_build_record_commands(CommandTable& table) {
  table.add("list_builds", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    return answer_json(agents::builds::list_builds(ctx.state));
  });
  table.add("create_build", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    // The whole record comes under one key, and create_build is reached only if it decodes.
    auto record = args.get<agents::builds::BuildRecord>("record");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::create_build(record, ctx.state));
  });
  table.add("remove_build", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::remove_build(build_id, ctx.state));
  });
  table.add("update_build_title", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    auto title = args.get<std::string>("title");
    auto renamed = args.get<bool>("userRenamed");
    if (!args.ok()) return std::unexpected(args.error());
    // The page's plain bool goes through user_renamed_flag, as in the chat title command, so both
    // kinds of record get the flag in the same form.
    return answer_status(agents::builds::update_build_title(build_id, title, agents::user_renamed_flag(renamed), ctx.state));
  });
  table.add("set_build_session", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    // Absent and null both decode to none, which is passed on and not refused.
    auto session_id = args.get<std::optional<std::string>>("sessionId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::set_build_session(build_id, session_id, ctx.state));
  });
  table.add("set_build_claude_session_id", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    // A plain string, unlike sessionId above, so this command has no way to pass on none.
    auto claude_session_id = args.get<std::string>("claudeSessionId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::set_build_claude_session_id(build_id, claude_session_id, ctx.state));
  });
  table.add("set_build_worktree", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    // Optional, so the page can name a build with no worktree; buildId stays required.
    auto worktree_id = args.get<std::optional<std::string>>("worktreeId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::set_build_worktree(build_id, worktree_id, ctx.state));
  });
  table.add("set_build_status", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    // Read as free text: this handler does not check it against a set of statuses, and a refusal
    // by set_build_status comes back through answer_status.
    auto status = args.get<std::string>("status");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::set_build_status(build_id, status, ctx.state));
  });
  table.add("add_build_files_modified", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    // An empty list is passed on as it is.
    auto files = args.get<std::vector<std::string>>("files");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::builds::add_build_files_modified(build_id, files, ctx.state));
  });
}

}  // namespace quorvel::commands
