/*
 * Carries the page's replies to the MCP calls that wait for them. A command decodes its arguments,
 * then a plain function in mcp_replies packs them into a response and asks the application state
 * to resolve the pending request of that id; the resulting status becomes the command's answer.
 * The functions take the state directly, so they can be called without a command context.
 */
#include "commands/mcp_replies/mcp_replies.hpp"

#include "commands/registry.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

namespace mcp_replies {

Status mcp_respond_approval(state::AppState& state, const std::string& request_id, bool approved,
                            std::optional<std::string> reason) {
  return state.resolve_approval(request_id, state::ApprovalResponse{approved, std::move(reason)});
}

Status report_mermaid_validation(state::AppState& state, const std::string& id, bool ok,
                                 std::optional<std::string> error) {
  // Passed on as sent: an error text that comes with ok true is the page's business.
  return state.resolve_mermaid_validation(id, state::MermaidValidationResponse{ok, std::move(error)});
}

}  // namespace mcp_replies

void register_mcp_reply_commands(CommandTable& table) {
  table.add("mcp_respond_approval", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto request_id = args.get<std::string>("requestId");
    auto approved = args.get<bool>("approved");
    auto reason = args.get<std::optional<std::string>>("reason");
    // One check covers the three reads above, and it must come before the reply: otherwise a
    // malformed message could settle the waiting call.
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(mcp_replies::mcp_respond_approval(ctx.state, request_id, approved, std::move(reason)));
  });
  table.add("report_mermaid_validation", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto ok = args.get<bool>("ok");
    auto error = args.get<std::optional<std::string>>("error");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(mcp_replies::report_mermaid_validation(ctx.state, id, ok, std::move(error)));
  });
}

}  // namespace quorvel::commands
