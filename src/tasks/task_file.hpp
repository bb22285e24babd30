#pragma once

// task.md: the human-readable half of a task directory, a YAML front matter between "---" lines
// followed by a Markdown body whose first "# " line is the task's title.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/front_matter.hpp"
#include "util/file_text.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

struct ParsedTaskFile {
  FrontmatterWrapper frontmatter;
  std::string title;  // empty when the body has no "# " line (or that line is empty)
  std::string body;   // the text after the closing "---", leading line breaks removed
};

// task.md's text around its front matter, leading white space dropped: `head` runs from the
// opening "---" to the end of the closing "\n---", `yaml` is what lies between them and `rest` is
// everything after, byte for byte. Errors: "task.md missing opening --- frontmatter delimiter",
// "task.md missing closing --- frontmatter delimiter".
struct TaskFileSections {
  std::string_view head;
  std::string_view yaml;
  std::string_view rest;
};
Result<TaskFileSections> split_task_file(std::string_view text);

// Splits and reads task.md's text. Errors: "task.md missing opening --- frontmatter delimiter",
// "task.md missing closing --- frontmatter delimiter", "Failed to parse frontmatter YAML: {}".
Result<ParsedTaskFile> parse_task_file(std::string_view text);

// The title of a body: the first line beginning with "# ", trimmed.
std::string title_from_body(std::string_view body);

// The task's front-matter mode, "manual" when task.md is missing, unreadable or has none.
std::string read_task_mode(const std::filesystem::path& task_dir);

// "Phase 2: Build the API" -> "Build the API"; other titles unchanged.
std::string strip_phase_prefix(std::string_view title);

// Lines of a text: one trailing line feed dropped, split at line feeds (carriage returns kept).
std::vector<std::string> split_file_lines(std::string_view text);

// The values of a new task.md.
struct TaskTemplateFields {
  std::string id;
  std::string title;
  std::string type;
  std::string priority;
  std::string source;
  std::optional<std::string> source_system;
  std::optional<std::string> source_id;
  std::optional<std::string> source_url;
  std::optional<std::string> body;
  std::string branch_strategy;
  std::optional<std::string> follows_from;
  std::optional<std::string> created_by;  // fills `created_by` and `assignee`; null when absent
};

// The text of a new task.md. Front-matter values are YAML-quoted when needed so that each reads
// back as itself; line breaks in the title become spaces in its heading.
std::string task_template_md_full(const TaskTemplateFields& fields);

// "---\n{front matter}---\n\n{body}": reading it back gives the same front matter and body, so
// rewriting a task.md never grows it.
std::string render_task_md(const FrontmatterWrapper& frontmatter, std::string_view body);

// How a front-matter rewrite writes the text after the front matter.
enum class BodyBytes {
  Kept,        // exactly as it was after the closing "---"
  Normalized,  // as render_task_md writes it, so rewriting never grows the file
};

// The text of task.md `text` once `change` has edited its front matter. Errors: parse_task_file's.
Result<std::string> with_changed_frontmatter(std::string_view text, const std::function<void(TaskFrontmatter&)>& change,
                                             BodyBytes body);

// Reads task.md, lets `change` edit its front matter and writes the file back. Errors: those of
// read_task_md, parse_task_file and write_task_md.
Status rewrite_task_frontmatter(const std::filesystem::path& task_dir,
                                const std::function<void(TaskFrontmatter&)>& change, BodyBytes body);

// Replaces `<task_dir>/task.md` atomically with `text`: "Failed to write task.md: {}".
Status write_task_md(const std::filesystem::path& task_dir, std::string_view text);

// The whole file as UTF-8 text (util::read_text_file).
using util::read_text_file;

// Reads `<task_dir>/task.md`: its text, or "Failed to read task.md: {}".
Result<std::string> read_task_md(const std::filesystem::path& task_dir);

}  // namespace quorvel::tasks
