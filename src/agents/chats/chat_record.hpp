#pragma once

// The chat record file `.quorvel/chats/<chatId>.json` and the insights inside it. The same
// shapes travel to and from the page as command arguments and results.
//
// Reading is strict: a required key missing ("missing field `tabId`"), a key given twice
// ("duplicate field `title`") or a value of the wrong JSON type fails; unknown keys are dropped;
// an absent or null optional text is none, an absent list is empty, an absent "userRenamed" is
// false. A record may also come as an array of its values in key order.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace quorvel::agents::chats {

struct ChatInsight {
  std::string id;                      // a lower-case ULID when an agent records it
  std::string kind;                    // "decision", "finding", "proposed_action", "bug" (not checked here)
  std::string title;
  std::string summary;
  std::vector<std::string> file_refs;  // "fileRefs"
  std::string recorded_at;             // "recordedAt"

  static Result<ChatInsight> from_json_arg(const nlohmann::json& value);
  bool operator==(const ChatInsight&) const = default;
};

struct ChatRecord {
  std::string chat_id;                           // "chatId"; also the file name
  std::string tab_id;                            // "tabId"
  std::string title;
  std::string created_at;                        // "createdAt", stored as given
  bool user_renamed = false;                     // "userRenamed"
  std::optional<std::string> last_session_id;    // "lastSessionId", left out when none
  std::optional<std::string> claude_session_id;  // "claudeSessionId", left out when none
  std::vector<std::string> promoted_task_ids;    // "promotedTaskIds"
  std::vector<std::string> promoted_insight_ids; // "promotedInsightIds"
  std::vector<ChatInsight> insights;

  static Result<ChatRecord> from_json_arg(const nlohmann::json& value);
  bool operator==(const ChatRecord&) const = default;
};

// Keys in declared order: id, kind, title, summary, fileRefs, recordedAt.
nlohmann::ordered_json to_json(const ChatInsight& insight);
// Keys in declared order; the session ids only when set.
nlohmann::ordered_json to_json(const ChatRecord& record);

Status read_into(const util::json_strict::Node& node, ChatInsight& out);
Status read_into(const util::json_strict::Node& node, ChatRecord& out);

// The whole file decoded as one record. Errors: "Failed to read {path}: {}", "Failed to parse
// {path}: {}".
Result<ChatRecord> read_chat_record(const std::filesystem::path& path);

}  // namespace quorvel::agents::chats
