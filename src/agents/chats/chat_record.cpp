#include "agents/chats/chat_record.hpp"

#include "agents/record_file.hpp"

namespace quorvel::agents::chats {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

Status read_into(const js::Node& node, ChatInsight& out) {
  return js::read_struct(node, "struct ChatInsight",
                         {
                             js::required_field("id", out.id),
                             js::required_field("kind", out.kind),
                             js::required_field("title", out.title),
                             js::required_field("summary", out.summary),
                             js::optional_field("fileRefs", out.file_refs),
                             js::required_field("recordedAt", out.recorded_at),
                         });
}

Status read_into(const js::Node& node, ChatRecord& out) {
  return js::read_struct(node, "struct ChatRecord",
                         {
                             js::required_field("chatId", out.chat_id),
                             js::required_field("tabId", out.tab_id),
                             js::required_field("title", out.title),
                             js::required_field("createdAt", out.created_at),
                             js::optional_field("userRenamed", out.user_renamed),
                             js::optional_field("lastSessionId", out.last_session_id),
                             js::optional_field("claudeSessionId", out.claude_session_id),
                             js::optional_field("promotedTaskIds", out.promoted_task_ids),
                             js::optional_field("promotedInsightIds", out.promoted_insight_ids),
                             js::optional_field("insights", out.insights),
                         });
}

Result<ChatInsight> ChatInsight::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<ChatInsight>(value);
}

Result<ChatRecord> ChatRecord::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<ChatRecord>(value);
}

Json to_json(const ChatInsight& insight) {
  Json out = Json::object();
  out["id"] = insight.id;
  out["kind"] = insight.kind;
  out["title"] = insight.title;
  out["summary"] = insight.summary;
  out["fileRefs"] = insight.file_refs;
  out["recordedAt"] = insight.recorded_at;
  return out;
}

Json to_json(const ChatRecord& record) {
  Json out = Json::object();
  out["chatId"] = record.chat_id;
  out["tabId"] = record.tab_id;
  out["title"] = record.title;
  out["createdAt"] = record.created_at;
  out["userRenamed"] = record.user_renamed;
  if (record.last_session_id) out["lastSessionId"] = *record.last_session_id;
  if (record.claude_session_id) out["claudeSessionId"] = *record.claude_session_id;
  out["promotedTaskIds"] = record.promoted_task_ids;
  out["promotedInsightIds"] = record.promoted_insight_ids;
  Json insights = Json::array();
  for (const ChatInsight& insight : record.insights) insights.push_back(to_json(insight));
  out["insights"] = std::move(insights);
  return out;
}

Result<ChatRecord> read_chat_record(const std::filesystem::path& path) {
  return agents::read_record_file<ChatRecord>(path);
}

}  // namespace quorvel::agents::chats
