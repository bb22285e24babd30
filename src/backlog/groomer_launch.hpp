#pragma once

// How a groomer runs: a short headless session of the agent CLI in the repository root with the
// built-in "backlog-groomer" prompt, its first message naming the item and quoting its raw text.
// It may read the project and call our backlog tools, and nothing else: the CLI's writing, shell
// and web tools are refused, and so are subagents, which would not inherit those refusals; a
// session over its time limit is ended with its process group.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backlog/item.hpp"
#include "state/launch.hpp"

namespace quorvel::backlog {

inline constexpr const char* kGroomerPrompt = "backlog-groomer";
inline constexpr std::uint32_t kGroomerMaxTurns = 12;
// Well inside the monitor's 30 minutes, so the session is always gone before the monitor gives up.
inline constexpr std::uint64_t kGroomerTimeLimitSecs = 1500;
inline constexpr std::size_t kMaxProjectFactsChars = 6000;

// "Bash", "Edit", "MultiEdit", "Write", "NotebookEdit", then "WebFetch", "WebSearch", "Task".
std::vector<std::string> groomer_disallowed_tools();

// "## Project facts" with the trimmed `.quorvel/memory/project-facts.md` (its first 6,000
// characters and a note when longer); empty when the file is missing or blank.
std::string project_facts_section(const std::filesystem::path& repo);

// "Groom backlog item `{id}`." with the raw text between "---" lines, the facts section and the
// instruction to use the three backlog tools.
std::string groomer_first_message(const BacklogItem& item, const std::string& facts_section);

struct GroomerLaunchInput {
  std::filesystem::path repo;
  BacklogItem item;
  std::string system_prompt;  // the whole built-in prompt, front matter included
  std::optional<state::McpConfigPayload> mcp_config;
  std::optional<std::string> model;   // "sonnet" when none
  std::optional<std::string> effort;  // "medium" when none
};

state::StageLaunch groomer_launch(const GroomerLaunchInput& input);

}  // namespace quorvel::backlog
