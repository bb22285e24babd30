#include "tasks/front_matter.hpp"

#include "util/yaml.hpp"

namespace quorvel::tasks {

namespace yaml = util::yaml;

nlohmann::ordered_json to_json(const LinkedIssue& issue) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["system"] = issue.system;
  out["id"] = issue.id;
  if (issue.url) out["url"] = *issue.url;
  if (issue.title) out["title"] = *issue.title;
  return out;
}

// Found by argument-dependent lookup from the YAML reader's sequence reader.
Status read_into(const yaml::Node& node, LinkedIssue& issue) {
  return yaml::read_mapping(node, "struct LinkedIssue",
                            {
                                yaml::required_field("system", issue.system),
                                yaml::required_field("id", issue.id),
                                yaml::optional_field("url", issue.url),
                                yaml::optional_field("title", issue.title),
                            });
}

namespace {

Status read_task_frontmatter(const yaml::Node& node, TaskFrontmatter& fm) {
  return yaml::read_mapping(node, "struct TaskFrontmatter",
                            {
                                yaml::required_field("id", fm.id),
                                yaml::optional_field("type", fm.type),
                                yaml::required_field("status", fm.status),
                                yaml::required_field("stage", fm.stage),
                                yaml::required_field("phase", fm.phase),
                                yaml::required_field("total_phases", fm.total_phases),
                                yaml::optional_field("priority", fm.priority),
                                yaml::optional_field("source", fm.source),
                                yaml::optional_field("source_system", fm.source_system),
                                yaml::optional_field("source_id", fm.source_id),
                                yaml::optional_field("source_url", fm.source_url),
                                yaml::optional_field("branch_strategy", fm.branch_strategy),
                                yaml::optional_field("mode", fm.mode),
                                yaml::optional_field("created_by", fm.created_by),
                                yaml::optional_field("assignee", fm.assignee),
                                yaml::optional_field("linked_issues", fm.linked_issues),
                                yaml::optional_field("follows_from", fm.follows_from),
                            });
}

yaml::Value text_or_null(const std::optional<std::string>& value) { return yaml::Value::string_or_null(value); }

}  // namespace

Result<FrontmatterWrapper> parse_frontmatter_yaml(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return fail(root.error());
  FrontmatterWrapper wrapper;
  Status s = yaml::read_mapping(
      *root, "struct FrontmatterWrapper",
      {yaml::required_field("quorvel", [&](const yaml::Node& n) { return read_task_frontmatter(n, wrapper.quorvel); })});
  if (!s) return fail(s.error());
  return wrapper;
}

std::string serialize_frontmatter(const FrontmatterWrapper& wrapper) {
  const TaskFrontmatter& fm = wrapper.quorvel;
  yaml::Value m = yaml::Value::mapping();
  m.set("id", yaml::Value::from_string(fm.id));
  m.set("type", text_or_null(fm.type));
  m.set("status", yaml::Value::from_string(fm.status));
  m.set("stage", yaml::Value::from_string(fm.stage));
  m.set("phase", yaml::Value::from_uint(fm.phase));
  m.set("total_phases", yaml::Value::from_uint(fm.total_phases));
  m.set("priority", text_or_null(fm.priority));
  m.set("source", text_or_null(fm.source));
  if (fm.source_system) m.set("source_system", yaml::Value::from_string(*fm.source_system));
  if (fm.source_id) m.set("source_id", yaml::Value::from_string(*fm.source_id));
  if (fm.source_url) m.set("source_url", yaml::Value::from_string(*fm.source_url));
  m.set("branch_strategy", text_or_null(fm.branch_strategy));
  m.set("mode", text_or_null(fm.mode));
  m.set("created_by", text_or_null(fm.created_by));
  m.set("assignee", text_or_null(fm.assignee));
  if (fm.linked_issues) {
    yaml::Value issues = yaml::Value::sequence();
    for (const LinkedIssue& issue : *fm.linked_issues) {
      yaml::Value item = yaml::Value::mapping();
      item.set("system", yaml::Value::from_string(issue.system));
      item.set("id", yaml::Value::from_string(issue.id));
      if (issue.url) item.set("url", yaml::Value::from_string(*issue.url));
      if (issue.title) item.set("title", yaml::Value::from_string(*issue.title));
      issues.push(std::move(item));
    }
    m.set("linked_issues", std::move(issues));
  }
  if (fm.follows_from) m.set("follows_from", yaml::Value::from_string(*fm.follows_from));

  yaml::Value doc = yaml::Value::mapping();
  doc.set("quorvel", std::move(m));
  return yaml::emit(doc);
}

}  // namespace quorvel::tasks
