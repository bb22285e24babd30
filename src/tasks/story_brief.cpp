#include "tasks/story_brief.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;

// Lines of a text split at line feeds; a carriage return before a line feed is dropped and a
// final line feed adds no empty line.
std::vector<std::string> body_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Status save_story_brief(const std::string& id, const std::string& brief, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(id, state));

  // An agent tool editing the same task.md holds this lock; without it one of the two edits is lost.
  std::lock_guard guard(*state.task_lock(id));
  // A closed task's document stays as it was closed. A record that cannot be read does not stop
  // the brief, which needs only task.md.
  QV_TRY(refuse_closed_task_in(dir, "save the story brief"));

  QV_TRY_ASSIGN(const std::string original, read_task_md(dir));
  // The front matter's own bytes stay as they are.
  QV_TRY_ASSIGN(const TaskFileSections sections, split_task_file(original));
  std::string_view rest = sections.rest;
  while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);

  const std::vector<std::string> lines = body_lines(rest);
  const std::string section = "## Story Brief\n\n" + brief;

  auto heading_from = [&](std::size_t from) {
    auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                           [](const std::string& l) { return l.starts_with("## "); });
    return static_cast<std::size_t>(it - lines.begin());
  };
  auto brief_at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("## Story Brief"); });
  std::size_t before_end;   // lines [0, before_end) are kept before the new section
  std::size_t after_start;  // lines [after_start, end) are kept after it
  if (brief_at != lines.end()) {
    before_end = static_cast<std::size_t>(brief_at - lines.begin());
    after_start = heading_from(before_end + 1);
  } else {
    before_end = heading_from(0);
    after_start = before_end;
  }

  std::vector<std::string_view> out;
  out.reserve(lines.size() + 2);
  for (std::size_t i = 0; i < before_end; ++i) out.emplace_back(lines[i]);
  out.emplace_back(section);
  out.emplace_back("");
  for (std::size_t i = after_start; i < lines.size(); ++i) out.emplace_back(lines[i]);

  std::string result(sections.head);
  result += "\n";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += "\n";
    result += out[i];
  }
  result += "\n";
  return write_task_md(dir, result);
}

}  // namespace quorvel::tasks
