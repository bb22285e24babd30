/*
 * Converts a task's header between YAML text and C++ records through constexpr field tables. Each
 * table serves both directions, so a key added to one is read and written alike. Parsing builds a
 * node tree from the text, then descends from the wrapper to the header to its linked issues, each
 * level finding the next one's read_into. Writing descends the same way through to_yaml and ends
 * in yaml::emit.
 */
#include "tasks/front_matter.hpp"

#include "util/record_yaml.hpp"

namespace quorvel::tasks {

namespace yaml = util::yaml;
namespace record = util::record;
using record::Write;

namespace {

// The page's JSON and the YAML of task.md share this table, so renaming a key here changes both.
// An issue with only system "jira" and id "A-1" is written with two keys, not with null for url
// and title.
constexpr auto kLinkedIssue = record::table<LinkedIssue>(
    "struct LinkedIssue", record::required("system", &LinkedIssue::system), record::required("id", &LinkedIssue::id),
    record::optional("url", &LinkedIssue::url, Write::WhenSet),
    record::optional("title", &LinkedIssue::title, Write::WhenSet));

// Absent optional texts are written as null, except the source details, the linked issues and
// the task followed, which are left out (an empty list of linked issues is still written).
constexpr auto kTaskFrontmatter = record::table<TaskFrontmatter>(
    "struct TaskFrontmatter", record::required("id", &TaskFrontmatter::id),
    record::optional("type", &TaskFrontmatter::type), record::required("status", &TaskFrontmatter::status),
    record::required("stage", &TaskFrontmatter::stage), record::required("phase", &TaskFrontmatter::phase),
    record::required("total_phases", &TaskFrontmatter::total_phases),
    record::optional("priority", &TaskFrontmatter::priority), record::optional("source", &TaskFrontmatter::source),
    record::optional("source_system", &TaskFrontmatter::source_system, Write::WhenSet),
    record::optional("source_id", &TaskFrontmatter::source_id, Write::WhenSet),
    record::optional("source_url", &TaskFrontmatter::source_url, Write::WhenSet),
    record::optional("branch_strategy", &TaskFrontmatter::branch_strategy),
    record::optional("mode", &TaskFrontmatter::mode), record::optional("created_by", &TaskFrontmatter::created_by),
    record::optional("assignee", &TaskFrontmatter::assignee),
    record::optional("linked_issues", &TaskFrontmatter::linked_issues, Write::WhenSet),
    record::optional("follows_from", &TaskFrontmatter::follows_from, Write::WhenSet));

// The single top-level key is required, so text without `quorvel` is an error rather than an empty
// header.
constexpr auto kWrapper =
    record::table<FrontmatterWrapper>("struct FrontmatterWrapper", record::required("quorvel", &FrontmatterWrapper::quorvel));

}  // namespace

nlohmann::ordered_json to_json(const LinkedIssue& issue) { return record::write(issue, kLinkedIssue); }

// Found by argument-dependent lookup from the table readers and writers.
Status read_into(const yaml::Node& node, LinkedIssue& issue) { return record::read_yaml(node, issue, kLinkedIssue); }
yaml::Value to_yaml(const LinkedIssue& issue) { return record::write_yaml(issue, kLinkedIssue); }
Status read_into(const yaml::Node& node, TaskFrontmatter& fm) { return record::read_yaml(node, fm, kTaskFrontmatter); }
yaml::Value to_yaml(const TaskFrontmatter& fm) { return record::write_yaml(fm, kTaskFrontmatter); }

Result<FrontmatterWrapper> parse_frontmatter_yaml(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return fail(root.error());
  FrontmatterWrapper wrapper;
  // The wrapper is local, so a failure halfway through the fields drops whatever was already
  // filled in.
  if (Status read = record::read_yaml(*root, wrapper, kWrapper); !read) return fail(read.error());
  return wrapper;
}

std::string serialize_frontmatter(const FrontmatterWrapper& wrapper) {
  return yaml::emit(record::write_yaml(wrapper, kWrapper));
}

}  // namespace quorvel::tasks
