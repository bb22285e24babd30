/*
 * Maps a workflow stage to the name of its built-in prompt, and separately reads a model and an
 * effort from a prompt's front matter. The two lookups don't call each other: a caller passes the
 * name from the first, or another prompt name, to the second. Both front matter keys go through
 * one filter, so a value outside its list is logged and treated as absent.
 */
#include "agents/agent_runtime.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>

#include "agents/prompt_sections.hpp"
#include "agents/stage_policies.hpp"
#include "config/agent_prompts.hpp"
#include "observability/log.hpp"

namespace quorvel::agents {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStageAgents{{
    {"scope", "product-manager"},
    {"design", "designer"},
    {"architecture", "architect"},
    {"implementation", "implementer"},
    {"review", "reviewer"},
    {"release", "release-manager"},
}};

constexpr std::array<std::string_view, 3> kEfforts{"low", "medium", "high"};

template <std::size_t N>
std::optional<std::string> accepted_value(std::string_view prompt, std::string_view key,
                                          const std::array<std::string_view, N>& allowed,
                                          std::string_view tag, std::string_view what) {
  // Absent and unaccepted values both end as nullopt, but only the unaccepted one is logged. The
  // match is exact, so "High" is dropped although "high" is allowed.
  auto value = extract_frontmatter_string_value(prompt, key);
  if (!value) return std::nullopt;
  if (std::find(allowed.begin(), allowed.end(), *value) != allowed.end()) return std::string(*value);
  observability::log::warn("quorvel::agent", fmt::format("[{}] unknown {} `{}` in agent frontmatter; dropping (allowed: {})", tag,
                                          what, *value, fmt::join(allowed, ", ")));
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> agent_for_stage(std::string_view stage) {
  // The returned view points at a string literal in the table, so it stays valid after the call.
  for (const auto& [name, agent] : kStageAgents) {
    if (name == stage) return agent;
  }
  return std::nullopt;
}

Result<AgentRuntimeOptions> resolve_agent_runtime_options(std::string_view prompt_name) {
  auto prompt = config::get_embedded_agent_prompt(prompt_name);
  if (!prompt) return fail(fmt::format("No embedded agent prompt for '{}'", prompt_name));
  AgentRuntimeOptions options;
  // Each key is judged on its own: a dropped model still leaves a valid effort in place, and
  // neither makes the call fail.
  options.model = accepted_value(*prompt, "model:", kAgentModels, "extract_agent_model", "model");
  options.effort = accepted_value(*prompt, "effort:", kEfforts, "extract_agent_effort", "effort");
  return options;
}

}  // namespace quorvel::agents
