#pragma once

// A backlog item: one Markdown file `.quorvel/backlog/<id>.md` whose YAML front matter holds the
// record and whose body is the raw text the builder or an agent wrote. The same record goes to
// the page as compact JSON with the raw text included.
//
//   ---
//   id: bli-fix-login-1
//   rawText: ''
//   title: Fix login
//   ...
//   ---
//
//   <raw text>
//
// Keys keep the declaration order below; optional texts and empty dependency and event lists are
// left out, the labels always written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::backlog {

struct GroomingEvent {
  std::string type;       // "grooming_started", "grooming_completed", "grooming_failed"
  std::string timestamp;  // now_iso8601()
  std::optional<std::string> summary;
  std::optional<std::string> error;

  friend bool operator==(const GroomingEvent&, const GroomingEvent&) = default;
};

struct BacklogItem {
  std::string id;
  std::string raw_text;
  std::string title;
  std::string type;  // "bug", "improvement" or "task" when set by our writers; any text is kept
  std::optional<std::string> epic;
  std::optional<std::string> module;
  std::optional<std::string> size;
  std::vector<std::string> labels;
  std::optional<std::string> duplicate_of;
  std::vector<std::string> depends_on;
  std::string grooming_status;  // "pending", "running", "completed", "failed"
  std::optional<std::string> grooming_error;
  std::string created_at;
  std::optional<std::string> groomed_at;
  std::optional<std::string> promoted_task_id;
  std::vector<GroomingEvent> events;  // oldest first

  friend bool operator==(const BacklogItem&, const BacklogItem&) = default;
};

// The record in its JSON form, keys in declaration order.
nlohmann::ordered_json to_json(const BacklogItem& item);
nlohmann::ordered_json to_json(const std::vector<BacklogItem>& items);

// Reads an item file. A leading byte-order mark is skipped; the raw text is the body with its
// leading and trailing line feeds removed (a "rawText" in the front matter is ignored). Errors:
// "Missing frontmatter open delimiter", "Missing frontmatter close delimiter",
// "Failed to parse backlog frontmatter: {}".
Result<BacklogItem> parse_item(std::string_view content);

// The file's bytes: "---\n", the front matter (raw text left empty), "---\n\n", the raw text, "\n".
// Error: "Failed to serialize backlog item: {}".
Result<std::string> serialize_item(const BacklogItem& item);

// Keeps the newest `kMaxEvents` events.
inline constexpr std::size_t kMaxEvents = 10;
void append_event(BacklogItem& item, GroomingEvent event);

}  // namespace quorvel::backlog
