#pragma once

// The built-in agent role prompts. Their texts are compiled into the program from
// src/config/agent_prompts/*.md (see the generated agent_prompts.cpp); they are never read
// from disk at run time and never replaced by a project's own files.

#include <optional>
#include <span>
#include <string_view>

namespace quorvel::config {

struct EmbeddedAgentPrompt {
  std::string_view key;   // file name, e.g. "architect.md"
  std::string_view text;  // the whole Markdown text, front matter included
};

// All built-in prompts in their stored order. Defined in the generated source file.
std::span<const EmbeddedAgentPrompt> embedded_agent_prompts();

// The stored text of the prompt `name` ("architect", "chat", ...): "{name}.md" is compared byte
// for byte with the keys. Nothing for any other name, including "architect.md" or "Architect".
std::optional<std::string_view> get_embedded_agent_prompt(std::string_view name);

}  // namespace quorvel::config
