/*
 * Maps chats and the insights recorded in them to and from JSON, with one field table per type
 * that serves both reading and writing. A chat holds its insights inside its own record, so
 * loading or saving a chat covers them too.
 */
#include "agents/chats/chat_record.hpp"

#include "agents/record_file.hpp"
#include "util/record.hpp"

namespace quorvel::agents::chats {

namespace js = util::json_strict;
namespace rec = util::record;
using Json = nlohmann::ordered_json;

namespace {

using I = ChatInsight;
// Only "fileRefs" may be absent. An insight without, say, "recordedAt" does not read, so whatever
// creates one must fill in the other five keys.
constexpr auto kInsight = rec::sequence_table<I>(
    "struct ChatInsight", rec::required("id", &I::id), rec::required("kind", &I::kind),
    rec::required("title", &I::title), rec::required("summary", &I::summary),
    rec::optional("fileRefs", &I::file_refs), rec::required("recordedAt", &I::recorded_at));

using C = ChatRecord;
// The two session ids are left out while unset; the other optional keys have no such condition and
// are written even when their lists are empty or the flag is false. Keys added later should be
// optional, so that chats saved without them still load.
constexpr auto kChat = rec::sequence_table<C>(
    "struct ChatRecord", rec::required("chatId", &C::chat_id), rec::required("tabId", &C::tab_id),
    rec::required("title", &C::title), rec::required("createdAt", &C::created_at),
    rec::optional("userRenamed", &C::user_renamed),
    rec::optional("lastSessionId", &C::last_session_id, rec::Write::WhenSet),
    rec::optional("claudeSessionId", &C::claude_session_id, rec::Write::WhenSet),
    rec::optional("promotedTaskIds", &C::promoted_task_ids),
    rec::optional("promotedInsightIds", &C::promoted_insight_ids), rec::optional("insights", &C::insights));

}  // namespace

Status read_into(const js::Node& node, ChatInsight& out) { return rec::read(node, out, kInsight); }
Status read_into(const js::Node& node, ChatRecord& out) { return rec::read(node, out, kChat); }

Result<ChatInsight> ChatInsight::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<ChatInsight>(value);
}

Result<ChatRecord> ChatRecord::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<ChatRecord>(value);
}

Json to_json(const ChatInsight& insight) { return rec::write(insight, kInsight); }
Json to_json(const ChatRecord& record) { return rec::write(record, kChat); }

Result<ChatRecord> read_chat_record(const std::filesystem::path& path) {
  return agents::read_record_file<ChatRecord>(path);
}

}  // namespace quorvel::agents::chats
