/*
 * Settles a waiting MCP call with the page's answer. Each command decodes its whole argument
 * record at once, stops if that failed, and otherwise resolves the pending reply of that id in the
 * application state.
 */
#include "commands/project/pending_replies.hpp"

#include "state.hpp"

namespace quorvel::commands::tasks {

Answer mcp_respond_approval_command(Args& args, Context& context) {
  auto a = args.record<ApprovalReplyArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_status(context.state.resolve_approval(a.request_id, state::ApprovalResponse{a.approved, a.reason}));
}

Answer report_mermaid_validation_command(Args& args, Context& context) {
  auto a = args.record<MermaidValidationReplyArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_status(
      context.state.resolve_mermaid_validation(a.id, state::MermaidValidationResponse{a.ok, a.error}));
}

}  // namespace quorvel::commands::tasks
