/*
 * Turns memory entries into store lines and back, and into JSON values for the page. Reading tries
 * the quick scan first and lets the table-driven strict reader settle whatever the scan declines,
 * so error messages come from the strict side alone. Lines are written by hand in
 * append_entry_json, while the page's JSON goes through the kEntry table. A key added, renamed or
 * moved therefore has to change in the table, in append_entry_json and in the quick scan together.
 */
#include "memory/entry.hpp"

#include <charconv>
#include <cmath>

#include "memory/entry_scan.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"

namespace quorvel::memory::store {

namespace js = util::json_strict;
namespace record = util::record;
using record::Write;

namespace {

// Accepts whole numbers as well as fractions, so a hand-written 1 reads as 1.0. Only a value that
// is not finite after narrowing is clamped: 1e39 becomes 1.0, while a finite 3.5 is kept as 3.5.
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

// Through the shortest decimal, so 0.7 reaches the page as 0.7 and not as its 64-bit expansion.
record::OJson importance_json(const float& importance) {
  const std::string shortest = format_f32(importance);
  double value = 0.5;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), value);
  return value;
}

// The strict reader and the page's JSON. The store's own lines are written (and read back) by the
// quick path in entry_scan.hpp, in the same key order.
constexpr auto kEntry = record::table<MemoryEntry>(
    "struct MemoryEntry", record::required("id", &MemoryEntry::id),
    record::required("category", &MemoryEntry::category), record::required("summary", &MemoryEntry::summary),
    record::required("content", &MemoryEntry::content),
    record::required("importance", &MemoryEntry::importance).read_by(read_importance).written_as(importance_json),
    record::required("sourceTaskId", &MemoryEntry::source_task_id),
    record::required("createdAt", &MemoryEntry::created_at), record::required("updatedAt", &MemoryEntry::updated_at),
    record::optional("lastUsedAt", &MemoryEntry::last_used_at, Write::WhenSet),
    record::optional("useCount", &MemoryEntry::use_count), record::optional("archived", &MemoryEntry::archived),
    record::optional("supersedes", &MemoryEntry::supersedes, Write::WhenSet),
    record::optional("supersededBy", &MemoryEntry::superseded_by, Write::WhenSet),
    record::optional("helpfulCount", &MemoryEntry::helpful_count),
    record::optional("noiseCount", &MemoryEntry::noise_count),
    record::optional("misleadingCount", &MemoryEntry::misleading_count));

}  // namespace

// NaN has to be tested first: both range comparisons are false for it, so it would otherwise fall
// through and be returned. Infinities need no case of their own, as they end at 1.0 or 0.0.
float clamp_importance(float value) {
  if (std::isnan(value)) return 0.5f;
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

std::string format_f32(float value) {
  // JSON has no spelling for NaN or infinity, so these become the text of the value
  // clamp_importance would give.
  if (!std::isfinite(value)) return std::isnan(value) ? "0.5" : (value > 0 ? "1.0" : "0.0");
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  // A whole number comes out of to_chars without a point, so "1" becomes "1.0". Text with an
  // exponent, such as "1e-10", is left alone, because appending ".0" there would break the number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Result<MemoryEntry> parse_entry(std::string_view line) {
  // An empty result here is no error: it only means the line is not of the simple shape, and the
  // strict reader decides whether it is valid.
  if (auto quick = scan_entry(line)) return std::move(*quick);
  return parse_entry_strict(line);
}

Status read_into(const js::Node& node, MemoryEntry& e) { return record::read(node, e, kEntry); }

Result<MemoryEntry> parse_entry_strict(std::string_view line) { return js::parse_record<MemoryEntry>(line); }

// Each member is written with a comma after it, which lets the optional ones be left out without
// tracking which member comes last.
void append_entry_json(std::string& out, const MemoryEntry& e) {
  // Keys go out unescaped, which holds because they are literals with nothing to escape.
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
  // The last member is written unconditionally and ends in a comma, which the closing brace
  // replaces: "misleadingCount":0, becomes "misleadingCount":0}.
  out.back() = '}';
}

std::string serialize_entry(const MemoryEntry& entry) {
  std::string out;
  append_entry_json(out, entry);
  return out;
}

nlohmann::ordered_json entry_to_json(const MemoryEntry& e) { return record::write(e, kEntry); }

}  // namespace quorvel::memory::store
