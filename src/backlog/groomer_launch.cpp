/*
 * Builds the launch description for a groomer session without starting anything. The project facts
 * are read from disk and placed, with the item's id and raw text, in the first message; the rest
 * comes from the input, the header's limits and fixed settings. A missing facts file shortens the
 * message but never stops the launch.
 */
#include "backlog/groomer_launch.hpp"

#include "agents/tool_denials.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

std::vector<std::string> groomer_disallowed_tools() {
  return {"Bash", "Edit", "MultiEdit", "Write", "NotebookEdit", "WebFetch", "WebSearch", std::string(agents::kSubagentTool)};
}

std::string project_facts_section(const std::filesystem::path& repo) {
  auto text = util::read_text_file(repo / ".quorvel" / "memory" / "project-facts.md");
  if (!text) return "";
  const std::string_view trimmed = util::trim(*text);
  if (trimmed.empty()) return "";
  std::string facts(util::first_chars(trimmed, kMaxProjectFactsChars));
  // Compares what was kept with what there was, not with the limit: size() counts bytes while the
  // limit counts characters, so 6,000 two-byte characters are 12,000 bytes and still get no note.
  if (facts.size() < trimmed.size())
    facts += "\n\n... (truncated, see .quorvel/memory/project-facts.md for full content)";
  // The section ends with its own blank line because the message appends the instructions directly
  // after it; an empty section then leaves no gap.
  return "## Project facts\n\nUse this to pick a `module` that matches the codebase:\n\n" + facts + "\n\n";
}

std::string groomer_first_message(const BacklogItem& item, const std::string& facts_section) {
  return "Groom backlog item `" + item.id + "`.\n\nRaw paste from the builder (verbatim):\n---\n" + item.raw_text +
         "\n---\n\n" + facts_section +
         "Follow the instructions in your system prompt: discover existing taxonomy via "
         "quorvel_list_backlog_candidates, then call quorvel_update_backlog_item once with the cleaned fields, then "
         "quorvel_complete_grooming once. Do not call any other tools.";
}

state::StageLaunch groomer_launch(const GroomerLaunchInput& input) {
  state::StageLaunch launch;
  launch.cwd = input.repo.string();
  launch.task_id = "backlog-groomer-" + input.item.id;
  launch.stage = kGroomerPrompt;
  launch.prompt = groomer_first_message(input.item, project_facts_section(input.repo));
  launch.system_prompt = input.system_prompt;
  // With permission prompts bypassed, the disallowed tools set below are what keeps the session
  // from editing files or running commands.
  launch.permission_mode = "bypassPermissions";
  launch.max_turns = kGroomerMaxTurns;
  launch.mcp_config = input.mcp_config;
  launch.disallowed_tools = groomer_disallowed_tools();
  launch.idle_timeout_secs = 0;
  launch.max_duration_secs = kGroomerTimeLimitSecs;
  launch.print = state::PrintMode::Print;
  launch.retry_count = 0;
  launch.max_retries = 0;  // a groomer that fails is never started again
  launch.model = input.model.value_or("sonnet");
  launch.effort = input.effort.value_or("medium");
  launch.mode = "";
  launch.dynamic_sections = state::DynamicSections::Exclude;
  return launch;
}

}  // namespace quorvel::backlog
