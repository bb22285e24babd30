#pragma once

// The pieces that every stage agent's kick-off prompt is built from: the task's title and body,
// sections found in task.md, the project profile, project memory, attached images, earlier
// stages' outputs, the loop-back history, the builder's unanswered change request, and the two
// trailers that end every kick-off prompt. No builder fails: what cannot be read is left out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// Appends `section` to a prompt's sections when there is one.
void push_section(std::vector<std::string>& sections, std::optional<std::string> section);

// `<repo>/.quorvel/tasks/<task_id>`.
std::filesystem::path prompt_task_dir(const std::filesystem::path& repo, std::string_view task_id);

struct TaskTitleBody {
  std::string title;  // the task id when task.md has no title (or does not exist)
  std::string body;
};

// The task's title and body. A task.md that does not exist gives the task id and an empty body;
// one that exists but cannot be read fails with "Failed to read task.md for {}: {}", one that
// does not parse with the task-file parser's own message.
Result<TaskTitleBody> load_task_title_and_body(const std::filesystem::path& task_dir, std::string_view task_id);

// The body of the first section whose heading line begins with `heading`, up to the next line
// beginning "## ", trimmed; nothing when missing or blank.
std::optional<std::string> extract_section(std::string_view content, std::string_view heading);

// The value after `key` (which includes its colon, "model:") on the first line of the opening
// front matter that begins with it, trimmed; nothing when there is no closed front matter, no
// such line, or the value is empty.
std::optional<std::string> extract_frontmatter_string_value(std::string_view content, std::string_view key);

// "## Project Profile\n{}" with `.quorvel/project.md`, when readable.
std::optional<std::string> build_project_profile_section(const std::filesystem::path& repo);

// The project-memory section with the memory files the stage's agent is given.
std::optional<std::string> build_memory_section(const std::filesystem::path& repo, std::string_view task_id,
                                                std::string_view stage);

// The list of the task's attached images (absolute paths, byte order).
std::optional<std::string> build_image_attachments_section(const std::filesystem::path& repo,
                                                           std::string_view task_id);

// "## Loop-Back History" with one line per entry; nothing for no entries.
std::optional<std::string> build_loop_back_history_section(
    const std::optional<std::vector<tasks::LoopBackEntry>>& history);

// "## {Stage} Output\n{}" for each earlier stage with stored content.
std::vector<std::string> prior_stage_content_sections(std::string_view stage,
                                                      const std::optional<tasks::StringMap>& stage_content);

// The feedback of the latest change request that no completed work or revision has answered.
std::optional<std::string> read_pending_changes_request(const std::filesystem::path& repo, std::string_view task_id);

// "## First Action on Resume" for the start mode.
std::string build_first_action_on_resume_directive(std::string_view mode);

// "## quorvel Tools Are Always Available".
std::string_view tools_notice();

// The kick-off prompt's sections joined by an empty line, followed by the resume directive for
// the mode and the tools notice.
std::string join_sections_with_trailers(const std::vector<std::string>& sections, std::string_view mode);

}  // namespace quorvel::agents
