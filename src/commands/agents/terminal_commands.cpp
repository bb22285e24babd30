// The page's terminal commands: stopping and typing into sessions, resizing, listing them, and the
// task's run terminal.

#include "agents/terminals.hpp"
#include "commands/registry.hpp"

namespace quorvel::commands {

namespace {

// Forwards to answer_status and adds nothing; the four commands here that yield only a Status
// answer through it, so their form can be changed in one place.
Answer unit_answer(const Status& s) { return answer_status(s); }

}  // namespace

// Stopping a session, starting a run terminal and suggesting a command are Blocking; the rest are
// Sync and hold the calling thread until they return. A slow step added to a Sync handler would
// therefore stall that thread, so such work belongs in a Blocking one.
void register_terminal_commands(CommandTable& table) {
  table.add("abort_stage", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("sessionId");
    if (!args.ok()) return std::unexpected(args.error());
    // Takes the application itself, where the Sync handlers need only the shared state.
    return unit_answer(agents::abort_stage(id, *ctx.app));
  });

  table.add("pty_write", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("sessionId");
    auto data = args.get<std::string>("data");
    if (!args.ok()) return std::unexpected(args.error());
    // The text is handed on as it came: no line ending is added here.
    return unit_answer(agents::pty_write(id, data, ctx.state));
  });

  table.add("pty_resize", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("sessionId");
    // Both sizes are required, so a resize cannot name the columns alone, and the 16-bit type
    // bounds each to 0 through 65535.
    auto cols = args.get<std::uint16_t>("cols");
    auto rows = args.get<std::uint16_t>("rows");
    if (!args.ok()) return std::unexpected(args.error());
    return unit_answer(agents::pty_resize(id, cols, rows, ctx.state));
  });

  table.add("interject_stage", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("sessionId");
    auto message = args.get<std::string>("message");
    if (!args.ok()) return std::unexpected(args.error());
    return unit_answer(agents::interject_stage(id, message, ctx.state));
  });

  table.add("list_pty_sessions", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    auto sessions = agents::list_pty_sessions(ctx.state);
    if (!sessions) return std::unexpected(sessions.error());
    // Made an array from the start, so that having no sessions answers [] and not null.
    Json rows = Json::array();
    for (const auto& info : *sessions) rows.push_back(state::to_json(info));
    return rows;
  });

  table.add("replay_run_terminal", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("sessionId");
    if (!args.ok()) return std::unexpected(args.error());
    auto replay = agents::replay_run_terminal(id, ctx.state);
    if (!replay) return std::unexpected(replay.error());
    return Json(*replay);
  });

  table.add("start_run_terminal", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    auto command = args.get<std::string>("command");
    if (!args.ok()) return std::unexpected(args.error());
    // Passes the handle on, where abort_stage gets the object behind it.
    auto started = agents::start_run_terminal(task_id, command, ctx.app);
    if (!started) return std::unexpected(started.error());
    return agents::to_json(*started);
  });

  table.add("suggest_run_command", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    if (!args.ok()) return std::unexpected(args.error());
    auto suggestion = agents::suggest_run_command(task_id, *ctx.app);
    if (!suggestion) return std::unexpected(suggestion.error());
    // A failure has already returned above, so two cases are left: no suggestion answers null, and
    // a suggestion answers its text. The first dereference opens the Result, the second the
    // optional.
    return *suggestion ? Json(**suggestion) : Json(nullptr);
  });
}

}  // namespace quorvel::commands
