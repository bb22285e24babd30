/*
 * Registers the command that starts a stage agent: the handler turns the call's arguments into a
 * request, passes it to the launcher and answers with the started stage as JSON or with the error.
 */
#include <optional>
#include <string>

#include "commands/agent/launcher.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

void register_agent_commands(CommandTable& table) {
  // Git, files and a child process: the whole launch runs on the blocking pool.
  table.add("start_stage_agent", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    agent::StartStageRequest request;
    request.task_id = args.get<std::string>("taskId");
    request.stage = args.get<std::string>("stage");
    request.mode = args.get<std::optional<std::string>>("mode");
    request.resume_session_id = args.get<std::optional<std::string>>("resumeSessionId");
    // One check after all the reads covers every argument, so a bad one ends the command before
    // the launcher runs.
    if (!args.ok()) return std::unexpected(args.error());
    auto started = agent::start_stage_agent_core(ctx.app, std::move(request));
    if (!started) return std::unexpected(started.error());
    return stage::to_json(*started);
  });
}

}  // namespace quorvel::commands
