// The page's commands over chat records: decode the arguments, call the record operation.

#include <optional>
#include <string>
#include <vector>

#include "agents/chats/chats.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

// The handlers share one shape: decode, check args.ok() once, call the chat operation with the
// shared state, and turn its result into the answer. Only list_chats returns data; the others
// report success or an error.
void register_chat_record_commands(CommandTable& table) {
  table.add("list_chats", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    return answer_json(agents::chats::list_chats(ctx.state));
  });
  table.add("create_chat", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    // Decoded as one value, so create_chat never sees a record that was only partly read.
    auto record = args.get<agents::chats::ChatRecord>("record");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::create_chat(record, ctx.state));
  });
  table.add("remove_chat", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::remove_chat(chat_id, ctx.state));
  });
  table.add("update_chat_title", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    auto title = args.get<std::string>("title");
    auto renamed = args.get<bool>("userRenamed");
    if (!args.ok()) return std::unexpected(args.error());
    // The flag is converted here, at the edge, so the page can go on sending a simple true or
    // false.
    return answer_status(agents::chats::update_chat_title(chat_id, title, agents::user_renamed_flag(renamed), ctx.state));
  });
  table.add("set_chat_session", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    // None is a valid value here: it reaches set_chat_session when the page sends null or leaves
    // the key out.
    auto session_id = args.get<std::optional<std::string>>("sessionId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::set_chat_session(chat_id, session_id, ctx.state));
  });
  table.add("append_chat_insight", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    // Decoded together with the chat id and before the operation runs, so an insight that does not
    // decode appends nothing.
    auto insight = args.get<agents::chats::ChatInsight>("insight");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::append_chat_insight(chat_id, insight, ctx.state));
  });
  table.add("annotate_chat_promoted", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    auto task_id = args.get<std::string>("taskId");
    // One call ties a list of insight ids to a single task id. A list with one entry that is not a
    // string fails the check below, and then no annotation is made.
    auto insight_ids = args.get<std::vector<std::string>>("insightIds");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::annotate_chat_promoted(chat_id, task_id, insight_ids, ctx.state));
  });
  table.add("set_chat_claude_session_id", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    // Required text, while the sessionId of set_chat_session may be none.
    auto claude_session_id = args.get<std::string>("claudeSessionId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(agents::chats::set_chat_claude_session_id(chat_id, claude_session_id, ctx.state));
  });
}

}  // namespace quorvel::commands
