#include "backlog/item.hpp"

#include "util/yaml.hpp"

namespace quorvel::backlog {

namespace yaml = util::yaml;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

nlohmann::ordered_json to_json(const GroomingEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = event.type;
  out["timestamp"] = event.timestamp;
  if (event.summary) out["summary"] = *event.summary;
  if (event.error) out["error"] = *event.error;
  return out;
}

yaml::Value to_yaml(const GroomingEvent& event) {
  yaml::Value out = yaml::Value::mapping();
  out.set("type", yaml::Value::from_string(event.type));
  out.set("timestamp", yaml::Value::from_string(event.timestamp));
  if (event.summary) out.set("summary", yaml::Value::from_string(*event.summary));
  if (event.error) out.set("error", yaml::Value::from_string(*event.error));
  return out;
}

// The front matter: the item with its raw text left empty (the body carries it).
yaml::Value to_yaml(const BacklogItem& item) {
  yaml::Value out = yaml::Value::mapping();
  auto optional_text = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out.set(key, yaml::Value::from_string(*value));
  };
  out.set("id", yaml::Value::from_string(item.id));
  out.set("rawText", yaml::Value::from_string(""));
  out.set("title", yaml::Value::from_string(item.title));
  out.set("type", yaml::Value::from_string(item.type));
  optional_text("epic", item.epic);
  optional_text("module", item.module);
  optional_text("size", item.size);
  out.set("labels", yaml::Value::strings(item.labels));
  optional_text("duplicateOf", item.duplicate_of);
  if (!item.depends_on.empty()) out.set("dependsOn", yaml::Value::strings(item.depends_on));
  out.set("groomingStatus", yaml::Value::from_string(item.grooming_status));
  optional_text("groomingError", item.grooming_error);
  out.set("createdAt", yaml::Value::from_string(item.created_at));
  optional_text("groomedAt", item.groomed_at);
  optional_text("promotedTaskId", item.promoted_task_id);
  if (!item.events.empty()) {
    yaml::Value events = yaml::Value::sequence();
    for (const GroomingEvent& event : item.events) events.push(to_yaml(event));
    out.set("events", std::move(events));
  }
  return out;
}

}  // namespace

// Found by argument-dependent lookup from the reader of the "events" sequence.
Status read_into(const yaml::Node& node, GroomingEvent& event) {
  return yaml::read_mapping(node, "struct GroomingEvent",
                            {
                                yaml::required_field("type", event.type),
                                yaml::required_field("timestamp", event.timestamp),
                                yaml::optional_field("summary", event.summary),
                                yaml::optional_field("error", event.error),
                            });
}

namespace {

Status read_front_matter(const yaml::Node& node, BacklogItem& item) {
  std::optional<std::string> ignored_raw_text;
  return yaml::read_mapping(node, "struct BacklogItem",
                            {
                                yaml::required_field("id", item.id),
                                yaml::optional_field("rawText", ignored_raw_text),
                                yaml::required_field("title", item.title),
                                yaml::required_field("type", item.type),
                                yaml::optional_field("epic", item.epic),
                                yaml::optional_field("module", item.module),
                                yaml::optional_field("size", item.size),
                                yaml::optional_field("labels", item.labels),
                                yaml::optional_field("duplicateOf", item.duplicate_of),
                                yaml::optional_field("dependsOn", item.depends_on),
                                yaml::required_field("groomingStatus", item.grooming_status),
                                yaml::optional_field("groomingError", item.grooming_error),
                                yaml::required_field("createdAt", item.created_at),
                                yaml::optional_field("groomedAt", item.groomed_at),
                                yaml::optional_field("promotedTaskId", item.promoted_task_id),
                                yaml::optional_field("events", item.events),
                            });
}

}  // namespace

nlohmann::ordered_json to_json(const BacklogItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto optional_text = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  out["id"] = item.id;
  out["rawText"] = item.raw_text;
  out["title"] = item.title;
  out["type"] = item.type;
  optional_text("epic", item.epic);
  optional_text("module", item.module);
  optional_text("size", item.size);
  out["labels"] = item.labels;
  optional_text("duplicateOf", item.duplicate_of);
  if (!item.depends_on.empty()) out["dependsOn"] = item.depends_on;
  out["groomingStatus"] = item.grooming_status;
  optional_text("groomingError", item.grooming_error);
  out["createdAt"] = item.created_at;
  optional_text("groomedAt", item.groomed_at);
  optional_text("promotedTaskId", item.promoted_task_id);
  if (!item.events.empty()) {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const GroomingEvent& event : item.events) events.push_back(to_json(event));
    out["events"] = std::move(events);
  }
  return out;
}

nlohmann::ordered_json to_json(const std::vector<BacklogItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BacklogItem& item : items) out.push_back(to_json(item));
  return out;
}

Result<BacklogItem> parse_item(std::string_view content) {
  while (content.starts_with(kBom)) content.remove_prefix(kBom.size());
  std::size_t opening = 0;
  if (content.starts_with("---\n")) opening = 4;
  else if (content.starts_with("---\r\n")) opening = 5;
  else return fail("Missing frontmatter open delimiter");
  const std::string_view rest = content.substr(opening);
  // The closing delimiter needs the line feed before it, so an empty front matter is not found.
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return fail("Missing frontmatter close delimiter");

  BacklogItem item;
  auto root = yaml::parse(rest.substr(0, close));
  if (!root) return fail("Failed to parse backlog frontmatter: " + root.error());
  if (Status read = read_front_matter(*root, item); !read) return fail("Failed to parse backlog frontmatter: " + read.error());

  // The body starts on the line after the closing delimiter, whatever else that line holds.
  std::string_view body = rest.substr(close + 4);
  const std::size_t line_end = body.find('\n');
  body = line_end == std::string_view::npos ? std::string_view{} : body.substr(line_end + 1);
  while (body.starts_with('\n')) body.remove_prefix(1);
  while (body.ends_with('\n')) body.remove_suffix(1);
  item.raw_text = std::string(body);
  return item;
}

Result<std::string> serialize_item(const BacklogItem& item) {
  // The emitter cannot fail: anything it is given is written as text that reads back the same.
  std::string out = "---\n";
  out += yaml::emit(to_yaml(item));
  out += "---\n\n";
  out += item.raw_text;
  out += '\n';
  return out;
}

void append_event(BacklogItem& item, GroomingEvent event) {
  item.events.push_back(std::move(event));
  if (item.events.size() > kMaxEvents)
    item.events.erase(item.events.begin(), item.events.end() - static_cast<std::ptrdiff_t>(kMaxEvents));
}

}  // namespace quorvel::backlog
