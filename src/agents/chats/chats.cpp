#include "agents/chats/chats.hpp"

#include <algorithm>

#include "agents/write_json.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"

namespace quorvel::agents::chats {

namespace fs = std::filesystem;
using agents::kChatRecords;

Status validate_chat_id(std::string_view chat_id) { return agents::validate_record_id(kChatRecords, chat_id); }

fs::path chat_file_path(const fs::path& repo, std::string_view chat_id) {
  return agents::record_file_path(repo, kChatRecords, chat_id);
}

Status ensure_chats_dir(const fs::path& repo) { return agents::ensure_records_dir(repo, kChatRecords); }

Result<std::vector<ChatRecord>> list_chats(state::AppState& state) {
  return agents::list_records<ChatRecord>(state, kChatRecords, &ChatRecord::chat_id);
}

Status create_chat(const ChatRecord& record, state::AppState& state) {
  return agents::create_record(state, kChatRecords, record.chat_id, record, agents::Existing::Keep);
}

Status remove_chat(const std::string& chat_id, state::AppState& state) {
  return agents::remove_record(state, kChatRecords, chat_id);
}

Status set_chat_session(const std::string& chat_id, const std::optional<std::string>& session_id,
                        state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { r.last_session_id = session_id; });
}

Status update_chat_title(const std::string& chat_id, const std::string& title, UserRenamed user_renamed,
                         state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id, [&](ChatRecord& r) {
    r.title = title;
    if (user_renamed == UserRenamed::Yes) r.user_renamed = true;
  });
}

void add_insight_once(ChatRecord& record, const ChatInsight& insight) {
  const bool present = std::any_of(record.insights.begin(), record.insights.end(),
                                   [&](const ChatInsight& existing) { return existing.id == insight.id; });
  if (!present) record.insights.push_back(insight);
}

Status append_chat_insight(const std::string& chat_id, const ChatInsight& insight, state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { add_insight_once(r, insight); });
}

Status annotate_chat_promoted(const std::string& chat_id, const std::string& task_id,
                              const std::vector<std::string>& insight_ids, state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id, [&](ChatRecord& r) {
    agents::append_missing(r.promoted_task_ids, {task_id});
    agents::append_missing(r.promoted_insight_ids, insight_ids);
  });
}

Status set_chat_claude_session_id(const std::string& chat_id, const std::string& claude_session_id,
                                  state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { r.claude_session_id = claude_session_id; });
}

Status mutate_chat_locked(state::AppState& state, const fs::path& repo, const std::string& chat_id,
                          const ChatChange& change) {
  return agents::mutate_record_locked<ChatRecord>(state, kChatRecords, repo, chat_id, change);
}

Result<bool> set_chat_title_or_create_locked(state::AppState& state, const fs::path& repo, const std::string& chat_id,
                                             const std::string& title) {
  if (Status valid = validate_chat_id(chat_id); !valid) return fail(valid.error());
  auto guard = agents::lock_record(state, kChatRecords, chat_id);
  if (Status made = ensure_chats_dir(repo); !made) return fail(made.error());
  const fs::path path = chat_file_path(repo, chat_id);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    ChatRecord record;
    record.chat_id = chat_id;
    record.tab_id = chat_id;
    record.title = title;
    record.created_at = util::format_seconds(util::now());
    if (Status written = agents::write_json_then_rename(path, record); !written) return fail(written.error());
    return true;
  }
  auto record = read_chat_record(path);
  if (!record) return fail(record.error());
  if (record->user_renamed) return false;
  record->title = title;
  if (Status written = agents::write_json_then_rename(path, *record); !written) return fail(written.error());
  return true;
}

}  // namespace quorvel::agents::chats
