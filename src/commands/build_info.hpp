#pragma once

// The root commands for build and engine versions and for errors the page reports about itself.

#include <optional>
#include <string>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {

struct BuildInfoResponse {
  std::string version;
  std::string build_timestamp;  // RFC 3339, whole seconds, "Z"
  std::string environment;

  Json to_json() const;  // {"version", "buildTimestamp", "environment"} in this order
};

BuildInfoResponse get_build_info();

// Adds the "frontend.error" breadcrumb and sends an error event with one exception of the
// page's error type and message; the stacks travel as extra data (and are dropped there when
// PII-shaped).
void report_frontend_error(const std::string& error_type, const std::string& message,
                           const std::optional<std::string>& stack, const std::optional<std::string>& component_stack);

struct ReportFrontendErrorArgs {
  std::string error_type;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> component_stack;

  static constexpr auto arg_fields() {
    using A = ReportFrontendErrorArgs;
    return std::tuple{ArgField{"errorType", &A::error_type}, ArgField{"message", &A::message},
                      ArgField{"stack", &A::stack}, ArgField{"componentStack", &A::component_stack}};
  }
};

Answer get_build_info_command(Args& args, Context& context);
Answer report_frontend_error_command(Args& args, Context& context);
// {"claudeCode": the agent CLI's version or null, "quorvel": this program's version}.
Answer get_engine_version_command(Args& args, Context& context);
Answer greet_command(Args& args, Context& context);

}  // namespace quorvel::commands
