// The page's command that starts a chat's agent session.

#include "agents/chats/chat_session.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

void register_chat_session_commands(CommandTable& table) {
  // A child process and file reads: the start runs on the blocking pool.
  table.add("start_chat_session", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    auto resume = args.get<std::optional<std::string>>("resumeSessionId");
    if (!args.ok()) return std::unexpected(args.error());
    auto started = agents::chats::start_chat_session_core(ctx.app, chat_id, resume);
    if (!started) return std::unexpected(started.error());
    return agents::chats::to_json(*started);
  });
}

}  // namespace quorvel::commands
