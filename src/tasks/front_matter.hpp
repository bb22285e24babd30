#pragma once

// The YAML front matter of task.md: one top-level key `quorvel` holding the task's header.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::tasks {

// An external issue linked to the task. The page receives the same four fields
// (`LinkedIssueResponse`), `url` and `title` left out when absent.
struct LinkedIssue {
  std::string system;
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> title;
  friend bool operator==(const LinkedIssue&, const LinkedIssue&) = default;
};
using LinkedIssueResponse = LinkedIssue;

nlohmann::ordered_json to_json(const LinkedIssue& issue);

struct TaskFrontmatter {
  std::string id;
  std::optional<std::string> type;
  std::string status;
  std::string stage;
  std::uint32_t phase = 0;
  std::uint32_t total_phases = 0;
  std::optional<std::string> priority;
  std::optional<std::string> source;
  std::optional<std::string> source_system;
  std::optional<std::string> source_id;
  std::optional<std::string> source_url;
  std::optional<std::string> branch_strategy;
  std::optional<std::string> mode;  // absent counts as "manual"; "autonomous" changes derivations
  std::optional<std::string> created_by;
  std::optional<std::string> assignee;
  std::optional<std::vector<LinkedIssue>> linked_issues;  // absent and empty differ
  std::optional<std::string> follows_from;
  friend bool operator==(const TaskFrontmatter&, const TaskFrontmatter&) = default;
};

struct FrontmatterWrapper {
  TaskFrontmatter quorvel;
  friend bool operator==(const FrontmatterWrapper&, const FrontmatterWrapper&) = default;
};

// Strict reading of the front-matter YAML text (without the "---" lines): the record or the
// reader's message ("missing field `status`", "duplicate field `id`", ...), without a prefix.
Result<FrontmatterWrapper> parse_frontmatter_yaml(std::string_view yaml);

// The YAML text of the front matter, ending with a line feed: keys in declared order, absent
// optional keys written as null except `source_system`, `source_id`, `source_url`,
// `linked_issues` and `follows_from`, which are left out. Every value is written so that it
// reads back as the same text and cannot end its line or add a key.
std::string serialize_frontmatter(const FrontmatterWrapper& frontmatter);

}  // namespace quorvel::tasks
