/*
 * Builds the texts and the tool refusals a chat agent starts with. For a new chat the kick-off
 * prompt is put together from the chat id, the project profile and the memory files, which are
 * read from disk at each call. Profile and memory are cut to the same limit, but separately, so a
 * long profile takes no room from the memory. Nothing is kept between calls.
 */
#include "agents/chats/chat_prompt.hpp"

#include <array>
#include <utility>

#include "agents/prompt_template.hpp"
#include "agents/tool_denials.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents::chats {

namespace fs = std::filesystem;
using agents::fill_template;

namespace {

constexpr std::string_view kChatSession =
    "## Chat Session\n\nchat_id: {}\n\nCall `quorvel_record_insight` with this exact chat_id when you capture an "
    "insight, and `quorvel_set_chat_title` with this exact chat_id when you name (or rename) the chat.";
constexpr std::string_view kChatSessionResumed =
    "## Chat Session (resumed)\n\nchat_id: {}\n\nThe builder resumed this chat. Wait for their next message — do "
    "not re-introduce yourself.";
constexpr std::string_view kProfile = "## Project Profile\n{}";
constexpr std::string_view kNoProfile =
    "## Project Profile\n\n_No project profile yet — `.quorvel/project.md` is missing or empty._";
constexpr std::string_view kMemoryFile = "### {}\n{}";
constexpr std::string_view kMemoryFileEmpty = "### {}\n\n_None yet._";
constexpr std::string_view kMemory = "## Project Memory\n{}";
constexpr std::string_view kNoMemory =
    "## Project Memory\n\n_No memory yet — every file under `.quorvel/memory/` is missing or empty._";
constexpr std::string_view kClosing =
    "Introduce yourself per the agent prompt's First Turn instructions, then wait for the builder.";
constexpr std::string_view kMarker = "\n\n... (truncated, see {} for full content)";

// The rendered memory files, in the order the chat agent reads them, with their labels.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMemoryFiles{{
    {"project-facts.md", "Facts"},
    {"builder-preferences.md", "Preferences"},
    {"decisions.md", "Decisions"},
    {"workflows.md", "Workflows"},
    {"mistakes.md", "Mistakes"},
}};

// The array size is spelled out: a name too many does not compile, but a size raised without a
// name leaves an empty entry in the refusal list.
constexpr std::array<std::string_view, 6> kRefusedBuiltInTools{"Edit", "Write", "NotebookEdit",
                                                               "Bash", "Task", "ExitPlanMode"};

// Task workflow and content tools: a chat talks about the project, it does not work on tasks.
constexpr std::array<std::string_view, 30> kRefusedTaskTools{
    "quorvel_update_scope",           "quorvel_update_stage_content",   "quorvel_update_architecture_intel",
    "quorvel_submit_review",          "quorvel_request_phase_approval", "quorvel_request_review",
    "quorvel_revision_complete",      "quorvel_phase_complete",         "quorvel_loop_back_to_implementation",
    "quorvel_remember",               "quorvel_memory_feedback",        "quorvel_log_decision",
    "quorvel_set_workflow",           "quorvel_link_issue",             "quorvel_unlink_issue",
    "quorvel_resolve_worktree_drift", "quorvel_sync_worktree",          "quorvel_merge_conflict_resolved",
    "quorvel_consolidation_complete", "quorvel_amend_phase_plan",       "quorvel_flag_scope_change",
    "quorvel_submit_manual_tests",    "quorvel_report_progress",        "quorvel_report_test_results",
    "quorvel_request_approval",       "quorvel_approve_section",        "quorvel_complete_grooming",
    "quorvel_update_backlog_item",    "quorvel_add_discussion",         "quorvel_resolve_discussion",
};

// A missing or unreadable file reads as empty.
std::string read_or_empty(const fs::path& path) {
  auto text = util::read_text_file(path);
  return text ? std::move(*text) : std::string();
}

std::string profile_section(const fs::path& repo) {
  const std::string profile = read_or_empty(repo / ".quorvel" / "project.md");
  // Trimming only decides whether there is anything to show, so a file of blank lines counts as
  // empty; otherwise the text goes in as read.
  if (util::trim(profile).empty()) return std::string(kNoProfile);
  return fill_template(kProfile, {truncate_with_marker(profile, ".quorvel/project.md")});
}

std::string memory_section(const fs::path& repo) {
  std::vector<std::string> parts;
  // Turns true once one file has text. With only decisions.md filled, the section still lists all
  // five headings, four of them with "None yet"; with none filled, a single notice replaces the
  // five.
  bool any = false;
  for (const auto& [file, label] : kMemoryFiles) {
    const std::string text = read_or_empty(repo / ".quorvel" / "memory" / file);
    if (util::trim(text).empty()) {
      parts.push_back(fill_template(kMemoryFileEmpty, {label}));
    } else {
      any = true;
      parts.push_back(fill_template(kMemoryFile, {label, text}));
    }
  }
  if (!any) return std::string(kNoMemory);
  // The limit covers the joined text, headings included, not each file. The cut falls at the end,
  // so the files last in kMemoryFiles lose their text first: with 15,000 characters of facts,
  // under 1,000 are left for the other four together. The marker names the folder because the cut
  // may drop several files.
  return fill_template(kMemory, {truncate_with_marker(agents::join_texts(parts, "\n\n"), ".quorvel/memory/")});
}

}  // namespace

// Walks the text one code point at a time, so the cut never splits a multi-byte character: "é" is
// two bytes but counts once. The marker is added after the cut, so a shortened result is longer
// than the limit.
std::string truncate_with_marker(std::string_view text, std::string_view source_label) {
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < text.size() && chars < kChatSectionCharLimit) {
    char32_t code_point = 0;
    const std::size_t length = util::decode_utf8(text, pos, code_point);
    // A byte that does not decode counts as one character. Without the step of 1, pos would stay
    // on it until the count ran out, and the text would be cut there however short it was.
    pos += length == 0 ? 1 : length;
    ++chars;
  }
  // Tests the position, not the count: a text of exactly 16,000 characters also stops at the
  // limit, but with nothing left over, and is returned whole.
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + fill_template(kMarker, {source_label});
}

std::string chat_system_prompt(std::string_view instructions) {
  return fill_template("## Agent Instructions\n{}", {instructions});
}

std::string chat_kickoff_prompt(const fs::path& repo, std::string_view chat_id, ChatStart start) {
  // Returns before any file is read, so profile or memory changes made since the chat began are
  // not sent on resume.
  if (start == ChatStart::Resumed) return fill_template(kChatSessionResumed, {chat_id});
  return agents::join_texts(
      {fill_template(kChatSession, {chat_id}), profile_section(repo), memory_section(repo), std::string(kClosing)},
      "\n\n");
}

std::vector<std::string> chat_disallowed_tools() {
  std::vector<std::string> out(kRefusedBuiltInTools.begin(), kRefusedBuiltInTools.end());
  // The 49 entries named in the header are 6 built-in tools, 30 task tools and the orchestration
  // refusals shared with other agents, so a change to that shared list also changes this count.
  for (auto& entry : agents::orchestration_tool_denials()) out.push_back(std::move(entry));
  for (std::string_view tool : kRefusedTaskTools) out.push_back(agents::quorvel_tool_entry(tool));
  return out;
}

}  // namespace quorvel::agents::chats
