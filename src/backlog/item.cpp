#include "backlog/item.hpp"

#include "util/record_yaml.hpp"

namespace quorvel::backlog {

namespace yaml = util::yaml;
namespace record = util::record;
using record::Write;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

constexpr auto kEvent = record::table<GroomingEvent>(
    "struct GroomingEvent", record::required("type", &GroomingEvent::type),
    record::required("timestamp", &GroomingEvent::timestamp),
    record::optional("summary", &GroomingEvent::summary, Write::WhenSet),
    record::optional("error", &GroomingEvent::error, Write::WhenSet));

// The file writes "rawText" empty (the body carries the text) and its reader ignores it: the body
// read afterwards replaces it.
constexpr auto kItem = record::table<BacklogItem>(
    "struct BacklogItem", record::required("id", &BacklogItem::id),
    record::optional("rawText", &BacklogItem::raw_text), record::required("title", &BacklogItem::title),
    record::required("type", &BacklogItem::type), record::optional("epic", &BacklogItem::epic, Write::WhenSet),
    record::optional("module", &BacklogItem::module, Write::WhenSet),
    record::optional("size", &BacklogItem::size, Write::WhenSet), record::optional("labels", &BacklogItem::labels),
    record::optional("duplicateOf", &BacklogItem::duplicate_of, Write::WhenSet),
    record::optional("dependsOn", &BacklogItem::depends_on, Write::WhenSet),
    record::required("groomingStatus", &BacklogItem::grooming_status),
    record::optional("groomingError", &BacklogItem::grooming_error, Write::WhenSet),
    record::required("createdAt", &BacklogItem::created_at),
    record::optional("groomedAt", &BacklogItem::groomed_at, Write::WhenSet),
    record::optional("promotedTaskId", &BacklogItem::promoted_task_id, Write::WhenSet),
    record::optional("events", &BacklogItem::events, Write::WhenSet));

}  // namespace

// Found by argument-dependent lookup from the readers and writers of the "events" list.
Status read_into(const yaml::Node& node, GroomingEvent& event) { return record::read_yaml(node, event, kEvent); }
yaml::Value to_yaml(const GroomingEvent& event) { return record::write_yaml(event, kEvent); }
nlohmann::ordered_json to_json(const GroomingEvent& event) { return record::write(event, kEvent); }

nlohmann::ordered_json to_json(const BacklogItem& item) { return record::write(item, kItem); }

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
  if (Status read = record::read_yaml(*root, item, kItem); !read)
    return fail("Failed to parse backlog frontmatter: " + read.error());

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
  BacklogItem front_matter = item;
  front_matter.raw_text.clear();
  std::string out = "---\n";
  out += yaml::emit(record::write_yaml(front_matter, kItem));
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
