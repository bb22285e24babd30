/*
 * Starts an agent session for a chat and registers the command that does so. The command decodes
 * the chat id and an optional session id to resume, and the core function then runs its checks in
 * order: chat id, open repository, session limit, built-in instructions. Only when all pass does
 * it fill in one launch record and hand it to the agent module, which gives back the session id.
 * The page learns of the start twice, through an event and through the command's answer.
 */
#include "commands/chat/chat_session.hpp"

#include "commands/agent/agent_runtime.hpp"
#include "commands/agent/agent_session.hpp"
#include "commands/agent/launch_terminal.hpp"
#include "commands/chat/chat_prompt.hpp"
#include "commands/chats/chats.hpp"
#include "commands/registry.hpp"
#include "config/agent_prompts.hpp"
#include "platform/shell/shell.hpp"
#include "state.hpp"
#include "util/utf8.hpp"

namespace quorvel::commands::chat {

namespace {

// A resume id with only blanks means a new conversation.
std::optional<std::string> trimmed_resume_id(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string trimmed = util::trim_copy(*given);
  // For example, "  abc " resumes "abc", while "   " counts as no id at all.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

nlohmann::ordered_json to_json(const StartChatSessionResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = response.session_id;
  out["chatId"] = response.chat_id;
  return out;
}

Result<StartChatSessionResponse> start_chat_session_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                         const std::string& chat_id,
                                                         const std::optional<std::string>& resume_session_id) {
  // The id reaches the agent's command line and its record tools: one that could not name a
  // record is refused before anything starts.
  if (Status valid = chats::validate_chat_id(chat_id); !valid) return fail(valid.error());
  // The trimmed value feeds both the kickoff prompt and the launch below, so the prompt says
  // Resumed exactly when a session id is passed on.
  const std::optional<std::string> resume = trimmed_resume_id(resume_session_id);
  state::AppState& state = app->state();
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  // Checked before the launch is built, so a refused start spawns no process and emits no event.
  if (Status limit = agent::check_session_limit(state); !limit) return fail(limit.error());
  auto instructions = config::get_embedded_agent_prompt("chat");
  if (!instructions) return fail("No embedded agent prompt for 'chat'");
  // Having no runtime options for "chat" is not an error: default ones supply the model and
  // effort.
  const agent::AgentRuntimeOptions runtime = agent::resolve_agent_runtime_options("chat").value_or(agent::AgentRuntimeOptions{});

  pty::StageLaunch launch;
  launch.cwd = repo->string();
  // A chat has no task of its own here, so its chat id fills the launch's task field.
  launch.task_id = chat_id;
  launch.stage = "chat";
  launch.prompt = chat_kickoff_prompt(*repo, chat_id, resume ? ChatStart::Resumed : ChatStart::New);
  launch.system_prompt = chat_system_prompt(*instructions);
  launch.permission_mode = "plan";
  launch.max_turns = 200;
  launch.mcp_config = agent::quorvel_mcp_config(state);
  launch.disallowed_tools = chat_disallowed_tools();
  launch.resume_session_id = resume;
  launch.print = pty::PrintMode::Interactive;
  launch.max_retries = 0;  // a failed chat agent is not started again
  launch.model = runtime.model;
  launch.effort = runtime.effort;
  launch.dynamic_sections = pty::DynamicSections::Exclude;

  // The launch is moved away here and must not be read afterwards; the event and the answer use
  // only the chat id and the new session id.
  auto session_id = agent::spawn_and_register_stage_agent(app, std::move(launch));
  if (!session_id) return fail(session_id.error());
  (void)app->emit("quorvel:chat-started", nlohmann::json{{"chatId", chat_id}, {"sessionId", *session_id}});
  return StartChatSessionResponse{*session_id, chat_id};
}

}  // namespace quorvel::commands::chat

namespace quorvel::commands {

void register_chat_session_commands(CommandTable& table) {
  // A child process and file reads: the start runs on the blocking pool.
  table.add("start_chat_session", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto chat_id = args.get<std::string>("chatId");
    auto resume = args.get<std::optional<std::string>>("resumeSessionId");
    // Both arguments are decoded before this single check, which must come before either value is
    // used.
    if (!args.ok()) return std::unexpected(args.error());
    auto started = chat::start_chat_session_core(ctx.app, chat_id, resume);
    if (!started) return std::unexpected(started.error());
    return chat::to_json(*started);
  });
}

}  // namespace quorvel::commands
