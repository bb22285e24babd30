#pragma once

// The root commands for build information and for errors the page reports about itself.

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

}  // namespace quorvel::commands
