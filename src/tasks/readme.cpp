#include "tasks/readme.hpp"

#include <algorithm>
#include <vector>

#include "build_info.hpp"
#include "config/config.hpp"
#include "observability/log.hpp"
#include "tasks/list_tasks.hpp"
#include "tasks/task_helpers.hpp"
#include "util/atomic_write.hpp"
#include "util/text_case.hpp"
#include "util/utf8.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProductUrl = "https://quorvel.dev";
constexpr const char* kDownloadUrl = "https://quorvel.dev/download";

std::string project_name(const fs::path& quorvel_dir) {
  if (auto config = config::read_raw_config_from_path(quorvel_dir); config && config->repo && config->repo->name)
    return *config->repo->name;
  fs::path q = quorvel_dir;
  if (!q.has_filename()) q = q.parent_path();  // "<repo>/.quorvel/"
  const std::string name = q.parent_path().filename().string();
  if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name)) return "project";
  return name;
}

constexpr std::string_view kTableHead = "| Task | Stage | Status |\n|------|-------|--------|\n";
constexpr std::string_view kNoTasks = "No tasks yet.\n";

// Where a task sits in the table: open tasks first, then completed ones, each by title ignoring
// case; equal keys keep their order.
struct RowKey {
  bool completed;
  std::string title;
  bool operator<(const RowKey& other) const {
    if (completed != other.completed) return !completed;
    return title < other.title;
  }
};

RowKey row_key(bool completed, std::string_view title) { return {completed, util::unicode_lower(title)}; }

std::string task_table(const fs::path& quorvel_dir) {
  std::vector<TaskSummary> tasks = list_tasks_at_path(quorvel_dir / "tasks");
  if (tasks.empty()) return std::string(kNoTasks);

  struct Row {
    RowKey key;
    const TaskSummary* task;
  };
  std::vector<Row> rows;
  rows.reserve(tasks.size());
  for (const TaskSummary& t : tasks) rows.push_back({row_key(t.status == TaskStatus::Completed, t.title), &t});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });

  std::string out(kTableHead);
  for (const Row& r : rows) out += "| " + r.task->title + " | " + r.task->stage + " | " + std::string(r.task->status.text()) + " |\n";
  return out;
}

// A README split around its task table: the text before it, its rows (each a whole line with its
// line feed), the text after it.
struct ReadmeParts {
  std::string_view before, after;
  std::vector<std::string> rows;
};

std::optional<ReadmeParts> split_readme(std::string_view text) {
  const std::string_view heading = "## Tasks\n\n";
  const std::size_t at = text.find(heading);
  if (at == std::string_view::npos) return std::nullopt;
  ReadmeParts parts;
  std::size_t pos = at + heading.size();
  parts.before = text.substr(0, pos);
  if (text.substr(pos).starts_with(kNoTasks)) {
    parts.after = text.substr(pos + kNoTasks.size());
    return parts;
  }
  if (!text.substr(pos).starts_with(kTableHead)) return std::nullopt;
  pos += kTableHead.size();
  while (text.substr(pos).starts_with("| ")) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    parts.rows.emplace_back(text.substr(pos, end + 1 - pos));
    pos = end + 1;
  }
  parts.after = text.substr(pos);
  return parts;
}

// "| <title> | <stage> | <status> |": the title may hold " | " itself, the last two cells do not.
RowKey key_of_row(std::string_view row) {
  std::string_view inner = row.substr(2);
  while (!inner.empty() && (inner.back() == '\n' || inner.back() == '|' || inner.back() == ' ')) inner.remove_suffix(1);
  const std::size_t status_at = inner.rfind(" | ");
  const std::string_view status = status_at == std::string_view::npos ? "" : inner.substr(status_at + 3);
  const std::size_t stage_at = status_at == std::string_view::npos ? std::string_view::npos : inner.rfind(" | ", status_at - 1);
  const std::string_view title = stage_at == std::string_view::npos ? inner : inner.substr(0, stage_at);
  return row_key(TaskStatus::parse(status).known() == TaskStatus::Completed, title);
}

}  // namespace

void regenerate_readme(const fs::path& quorvel_dir) {
  std::string text;
  text += "# " + project_name(quorvel_dir) + "\n\n";
  text += std::string("This project uses [quorvel](") + kProductUrl + ") for structured AI-assisted development.\n\n";
  text += "## Tasks\n\n";
  text += task_table(quorvel_dir);
  text += "\n";
  text += "## Reading without quorvel\n\n";
  text += "Every file in this directory is human-readable markdown or YAML. You can browse\n";
  text += "task history, architecture decisions, and review findings directly on GitHub.\n\n";
  text += "## Using with quorvel\n\n";
  text += "Install quorvel to get the full interactive experience: visual task board, stage-driven\n";
  text += "workflow, and AI-assisted development.\n\n";
  text += std::string("Download: [") + kDownloadUrl + "](" + kDownloadUrl + ")\n\n";
  text += "---\n";
  text += std::string("*Generated by quorvel v") + build_info::version + ". Do not edit manually.*\n";

  if (Status written = util::atomic_write_text(quorvel_dir / "README.md", text); !written)
    observability::log::warn(kTasksLogTarget, "Failed to write .quorvel/README.md", {{"error", written.error()}});
}

std::optional<std::string> merge_readme(std::string_view base, std::string_view ours, std::string_view theirs) {
  const auto b = base.empty() ? std::optional<ReadmeParts>(ReadmeParts{}) : split_readme(base);
  const auto o = split_readme(ours), t = split_readme(theirs);
  if (!b || !o || !t) return std::nullopt;
  auto has = [](const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  // A row is a task as one side last wrote it: the rows theirs removed go, the rows theirs added
  // come, ours stay otherwise.
  std::vector<std::string> rows;
  for (const auto& row : o->rows)
    if (!has(b->rows, row) || has(t->rows, row)) rows.push_back(row);
  for (const auto& row : t->rows)
    if (!has(b->rows, row) && !has(rows, row)) rows.push_back(row);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const std::string& x, const std::string& y) { return key_of_row(x) < key_of_row(y); });
  std::string text(o->before);
  if (rows.empty()) {
    text += kNoTasks;
  } else {
    text += kTableHead;
    for (const auto& row : rows) text += row;
  }
  text += o->after;
  return text;
}

}  // namespace quorvel::tasks
