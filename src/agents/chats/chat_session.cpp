#include "agents/chats/chat_session.hpp"

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/chats/chat_prompt.hpp"
#include "agents/chats/chats.hpp"
#include "agents/launch_terminal.hpp"
#include "config/agent_prompts.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace quorvel::agents::chats {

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
  const std::optional<std::string> resume = trimmed_resume_id(resume_session_id);
  state::AppState& state = app->state();
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  if (Status limit = agents::check_session_limit(state); !limit) return fail(limit.error());
  auto instructions = config::get_embedded_agent_prompt("chat");
  if (!instructions) return fail("No embedded agent prompt for 'chat'");
  const agents::AgentRuntimeOptions runtime = agents::resolve_agent_runtime_options("chat").value_or(agents::AgentRuntimeOptions{});

  state::StageLaunch launch;
  launch.cwd = repo->string();
  launch.task_id = chat_id;
  launch.stage = "chat";
  launch.prompt = chat_kickoff_prompt(*repo, chat_id, resume ? ChatStart::Resumed : ChatStart::New);
  launch.system_prompt = chat_system_prompt(*instructions);
  launch.permission_mode = "plan";
  launch.max_turns = 200;
  launch.mcp_config = agents::quorvel_mcp_config(state);
  launch.disallowed_tools = chat_disallowed_tools();
  launch.resume_session_id = resume;
  launch.print = state::PrintMode::Interactive;
  launch.max_retries = 0;  // a failed chat agent is not started again
  launch.model = runtime.model;
  launch.effort = runtime.effort;
  launch.dynamic_sections = state::DynamicSections::Exclude;

  auto session_id = agents::spawn_and_register_stage_agent(app, std::move(launch));
  if (!session_id) return fail(session_id.error());
  (void)app->emit("quorvel:chat-started", nlohmann::json{{"chatId", chat_id}, {"sessionId", *session_id}});
  return StartChatSessionResponse{*session_id, chat_id};
}

}  // namespace quorvel::agents::chats
