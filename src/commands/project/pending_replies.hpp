/*
 * Pairs two argument records with the commands that read them. Each record lists its JSON keys and
 * members in arg_fields(), and args.record<T>() fills it from that list.
 */
#pragma once

// The page's answers to MCP tool calls that wait for the builder.

#include <optional>
#include <string>

#include "commands/dispatcher.hpp"

namespace quorvel::commands::tasks {

struct ApprovalReplyArgs {
  std::string request_id;
  // False until decoded, so a record that was not filled does not read as an approval.
  bool approved = false;
  std::optional<std::string> reason;

  // Maps the page's names to members, such as requestId to request_id. A new member must be added
  // here too, or it keeps its default.
  static constexpr auto arg_fields() {
    using A = ApprovalReplyArgs;
    return std::tuple{ArgField{"requestId", &A::request_id}, ArgField{"approved", &A::approved},
                      ArgField{"reason", &A::reason}};
  }
};

struct MermaidValidationReplyArgs {
  std::string id;
  bool ok = false;
  std::optional<std::string> error;

  static constexpr auto arg_fields() {
    using A = MermaidValidationReplyArgs;
    return std::tuple{ArgField{"id", &A::id}, ArgField{"ok", &A::ok}, ArgField{"error", &A::error}};
  }
};

Answer mcp_respond_approval_command(Args& args, Context& context);
Answer report_mermaid_validation_command(Args& args, Context& context);

}  // namespace quorvel::commands::tasks
