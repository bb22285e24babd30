// The page's command that starts a build's agent session.

#include "agents/builds/build_session.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

void register_build_session_commands(CommandTable& table) {
  // Git, a worktree and a child process: the start runs on the blocking pool.
  table.add("start_build_session", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto build_id = args.get<std::string>("buildId");
    auto resume = args.get<std::optional<std::string>>("resumeSessionId");
    if (!args.ok()) return std::unexpected(args.error());
    auto started = agents::builds::start_build_session_core(ctx.app, build_id, resume);
    if (!started) return std::unexpected(started.error());
    return agents::builds::to_json(*started);
  });
}

}  // namespace quorvel::commands
