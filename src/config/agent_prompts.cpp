/*
 * Finds a built-in prompt by adding ".md" to the name and scanning the keys for an exact match.
 */
#include "config/agent_prompts.hpp"

#include <string>

namespace quorvel::config {

std::optional<std::string_view> get_embedded_agent_prompt(std::string_view name) {
  std::string key(name);
  key += ".md";
  for (const auto& prompt : embedded_agent_prompts()) {
    if (prompt.key == key) return prompt.text;
  }
  return std::nullopt;
}

}  // namespace quorvel::config
