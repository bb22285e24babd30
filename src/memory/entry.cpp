#include "memory/entry.hpp"

#include <charconv>
#include <cmath>

#include "memory/entry_scan.hpp"
#include "util/json_strict.hpp"

namespace quorvel::memory::store {

namespace js = util::json_strict;

namespace {

Status read_importance(const js::Node& node, float& out) {
  double value = 0;
  switch (node.kind) {
    case js::Node::Kind::Integer: value = static_cast<double>(node.integer); break;
    case js::Node::Kind::Unsigned: value = static_cast<double>(node.unsigned_integer); break;
    case js::Node::Kind::Float: value = node.floating; break;
    default: return fail(js::invalid_type_at(node, "f32"));
  }
  const float narrowed = static_cast<float>(value);
  // A hand-edited 1e39 is infinite as a 32-bit float; JSON could not carry it back.
  out = std::isfinite(narrowed) ? narrowed : clamp_importance(narrowed);
  return ok();
}

}  // namespace

float clamp_importance(float value) {
  if (std::isnan(value)) return 0.5f;
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "0.5" : (value > 0 ? "1.0" : "0.0");
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Result<MemoryEntry> parse_entry(std::string_view line) {
  if (auto quick = scan_entry(line)) return std::move(*quick);
  return parse_entry_strict(line);
}

Status read_into(const js::Node& node, MemoryEntry& e) {
  return js::read_object(node, "struct MemoryEntry",
                         {
                             js::required_field("id", e.id),
                             js::required_field("category", e.category),
                             js::required_field("summary", e.summary),
                             js::required_field("content", e.content),
                             js::required_field("importance", [&e](const js::Node& n) { return read_importance(n, e.importance); }),
                             js::required_field("sourceTaskId", e.source_task_id),
                             js::required_field("createdAt", e.created_at),
                             js::required_field("updatedAt", e.updated_at),
                             js::optional_field("lastUsedAt", e.last_used_at),
                             js::optional_field("useCount", e.use_count),
                             js::optional_field("archived", e.archived),
                             js::optional_field("supersedes", e.supersedes),
                             js::optional_field("supersededBy", e.superseded_by),
                             js::optional_field("helpfulCount", e.helpful_count),
                             js::optional_field("noiseCount", e.noise_count),
                             js::optional_field("misleadingCount", e.misleading_count),
                         });
}

Result<MemoryEntry> parse_entry_strict(std::string_view line) { return js::parse_record<MemoryEntry>(line); }

void append_entry_json(std::string& out, const MemoryEntry& e) {
  auto key = [&out](std::string_view k) {
    out += '"';
    out += k;
    out += "\":";
  };
  auto text = [&](std::string_view k, std::string_view v) {
    key(k);
    append_json_string(out, v);
    out += ',';
  };
  auto number = [&](std::string_view k, std::uint32_t v) {
    key(k);
    out += std::to_string(v);
    out += ',';
  };
  out += '{';
  text("id", e.id);
  text("category", e.category);
  text("summary", e.summary);
  text("content", e.content);
  key("importance");
  out += format_f32(e.importance);
  out += ',';
  text("sourceTaskId", e.source_task_id);
  text("createdAt", e.created_at);
  text("updatedAt", e.updated_at);
  if (e.last_used_at) text("lastUsedAt", *e.last_used_at);
  number("useCount", e.use_count);
  key("archived");
  out += e.archived ? "true," : "false,";
  if (e.supersedes) text("supersedes", *e.supersedes);
  if (e.superseded_by) text("supersededBy", *e.superseded_by);
  number("helpfulCount", e.helpful_count);
  number("noiseCount", e.noise_count);
  number("misleadingCount", e.misleading_count);
  out.back() = '}';
}

std::string serialize_entry(const MemoryEntry& entry) {
  std::string out;
  append_entry_json(out, entry);
  return out;
}

nlohmann::ordered_json entry_to_json(const MemoryEntry& e) {
  // Through the shortest decimal, so 0.7 reaches the page as 0.7 and not as its 64-bit expansion.
  const std::string shortest = format_f32(e.importance);
  double importance = 0.5;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), importance);
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["category"] = e.category;
  j["summary"] = e.summary;
  j["content"] = e.content;
  j["importance"] = importance;
  j["sourceTaskId"] = e.source_task_id;
  j["createdAt"] = e.created_at;
  j["updatedAt"] = e.updated_at;
  if (e.last_used_at) j["lastUsedAt"] = *e.last_used_at;
  j["useCount"] = e.use_count;
  j["archived"] = e.archived;
  if (e.supersedes) j["supersedes"] = *e.supersedes;
  if (e.superseded_by) j["supersededBy"] = *e.superseded_by;
  j["helpfulCount"] = e.helpful_count;
  j["noiseCount"] = e.noise_count;
  j["misleadingCount"] = e.misleading_count;
  return j;
}

}  // namespace quorvel::memory::store
