#include "agents/chats/chat_session.hpp"

#include "agents/agent_runtime.hpp"
#include "agents/agent_session.hpp"
#include "agents/chats/chat_prompt.hpp"
#include "agents/chats/chats.hpp"
#include "agents/launch_terminal.hpp"
#include "config/agent_prompts.hpp"
#include "platform/shell/shell.hpp"
#include "presence/presence.hpp"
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
  QV_TRY_ASSIGN(agents::StartTicket ticket, agents::interactive_session_ticket(app->state()));
  auto repo = ticket.project.repo_path();
  if (!repo) return fail(repo.error());
  // The chat's conversation is going on in another window: a second agent resuming it there and
  // here would write one session from two processes.
  if (auto peer = agents::peer_window_at_work(app->state(), *repo, chat_id, presence::AtWork::Chat))
    return fail("This chat's agent is running in another window of this project (" + peer->display_name +
                "): stop it there first, or continue the chat in that window.");
  auto instructions = config::get_embedded_agent_prompt("chat");
  if (!instructions) return fail("No embedded agent prompt for 'chat'");
  const agents::AgentRuntimeOptions runtime = agents::resolve_agent_runtime_options("chat").value_or(agents::AgentRuntimeOptions{});

  state::StageLaunch launch;
  launch.cwd = repo->string();
  launch.task_id = chat_id;
  launch.stage = std::string(state::kChatStage);
  launch.prompt = chat_kickoff_prompt(*repo, chat_id, resume ? ChatStart::Resumed : ChatStart::New);
  launch.system_prompt = chat_system_prompt(*instructions);
  launch.permission_mode = "plan";
  launch.disallowed_tools = chat_disallowed_tools();
  launch.model = runtime.model;
  launch.effort = runtime.effort;
  launch.dynamic_sections = state::DynamicSections::Exclude;

  // Announced before the agent starts: an agent that ends at once takes the announcement with it
  // when it ends, rather than leaving one behind that a later add would make.
  const auto announce = [&](bool live) {
    auto presence = app->state().presence.lock();
    if (presence.poisoned() || !*presence) return;
    if (live)
      (*presence)->add_active_chat(chat_id);
    else
      (*presence)->remove_active_chat(chat_id);
  };
  announce(true);
  auto session_id =
      agents::start_interactive_session(app, std::move(ticket), std::move(launch), resume, "quorvel:chat-started", "chatId");
  if (!session_id) {
    announce(false);
    return fail(session_id.error());
  }
  return StartChatSessionResponse{*session_id, chat_id};
}

}  // namespace quorvel::agents::chats
