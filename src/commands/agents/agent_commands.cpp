/*
 * Registers the page's command for starting a stage agent: the arguments fill one request, the
 * launcher runs it, and its result or the first error becomes the answer.
 */
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "workflow/launcher.hpp"

namespace quorvel::commands {

void register_agent_commands(CommandTable& table) {
  // Git, files and a child process: the whole launch runs on the blocking pool.
  table.add("start_stage_agent", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    workflow::StartStageRequest request;
    request.task_id = args.get<std::string>("taskId");
    request.stage = args.get<std::string>("stage");
    request.mode = args.get<std::optional<std::string>>("mode");
    request.resume_session_id = args.get<std::optional<std::string>>("resumeSessionId");
    // One check covers all four reads, so no launch begins on a partly decoded request.
    if (!args.ok()) return std::unexpected(args.error());
    auto started = workflow::start_stage_agent_core(ctx.app, std::move(request));
    if (!started) return std::unexpected(started.error());
    return agents::to_json(*started);
  });
}

}  // namespace quorvel::commands
