#pragma once

// Which built-in prompt runs each workflow stage, and the model and effort an agent session is
// started with, read from that prompt's front matter.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::agents {

struct AgentRuntimeOptions {
  std::optional<std::string> model;   // "haiku", "sonnet" or "opus"
  std::optional<std::string> effort;  // "low", "medium" or "high"
};

// The prompt name of a stage: "scope" -> "product-manager", "design" -> "designer",
// "architecture" -> "architect", "implementation" -> "implementer", "review" -> "reviewer",
// "release" -> "release-manager". Exact match; nothing for any other text.
std::optional<std::string_view> agent_for_stage(std::string_view stage);

// Model and effort from the front matter of the built-in prompt `prompt_name` ("chat", ...).
// A value outside the accepted set (such as "inherit") is dropped with a warning; a key that is
// missing or empty gives nothing. Fails with "No embedded agent prompt for '{}'" when there is no
// such prompt; callers that treat a missing prompt as "no options" use value_or({}).
Result<AgentRuntimeOptions> resolve_agent_runtime_options(std::string_view prompt_name);

}  // namespace quorvel::agents
