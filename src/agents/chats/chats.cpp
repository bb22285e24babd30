/*
 * Each operation here pairs the shared record store with a small edit of one ChatRecord: the store
 * looks after the file, and the functions passed to it change only the record in memory. The
 * page's operations hand over just the application state, while those for agent tools and for
 * settling promotions name the repository too. Making a task from a chat spans two kinds of file,
 * so it goes in three steps: a note beside the chat records, the task itself, then the promotion
 * written into the chat. The project's open settles leftover notes through the same callback, so
 * both routes leave the same record.
 */
#include "agents/chats/chats.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "agents/write_json.hpp"
#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "tasks/creation_notes.hpp"
#include "util/time.hpp"

namespace quorvel::agents::chats {

namespace fs = std::filesystem;
using agents::kChatRecords;

Status validate_chat_id(std::string_view chat_id) { return agents::validate_record_id(kChatRecords, chat_id); }

fs::path chat_file_path(const fs::path& repo, std::string_view chat_id) {
  return agents::record_file_path(repo, kChatRecords, chat_id);
}

Status ensure_chats_dir(const fs::path& repo) { return agents::ensure_records_dir(repo, kChatRecords); }

// The member pointer shows the store where a record keeps its id, so that a record whose content
// names a different chat than its file can be left out.
Result<std::vector<ChatRecord>> list_chats(state::AppState& state) {
  return agents::list_records<ChatRecord>(state, kChatRecords, &ChatRecord::chat_id);
}

// The file name comes from the record's own chat_id, so a new file and its content cannot disagree
// about which chat they belong to.
Status create_chat(const ChatRecord& record, state::AppState& state) {
  return agents::create_record(state, kChatRecords, record.chat_id, record, agents::Existing::Keep);
}

Status remove_chat(const std::string& chat_id, state::AppState& state) {
  return agents::remove_record(state, kChatRecords, chat_id);
}

Status set_chat_session(const std::string& chat_id, const std::optional<std::string>& session_id,
                        state::AppState& state) {
  // None is assigned like any other value; to_json then leaves the key out of the file.
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { r.last_session_id = session_id; });
}

Status update_chat_title(const std::string& chat_id, const std::string& title, UserRenamed user_renamed,
                         state::AppState& state) {
  // The title is replaced even when the chat is already marked as renamed. Yielding to an earlier
  // rename is the rule of set_chat_title_or_create_locked, not of this operation.
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id, [&](ChatRecord& r) {
    r.title = title;
    if (user_renamed == UserRenamed::Yes) r.user_renamed = true;
  });
}

void add_insight_once(ChatRecord& record, const ChatInsight& insight) {
  // Only ids are compared, so the first insight under an id wins: with A and B stored, adding
  // another A with a new summary changes nothing. Repeating the same append is therefore harmless.
  const bool present = std::any_of(record.insights.begin(), record.insights.end(),
                                   [&](const ChatInsight& existing) { return existing.id == insight.id; });
  if (!present) record.insights.push_back(insight);
}

Status append_chat_insight(const std::string& chat_id, const ChatInsight& insight, state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { add_insight_once(r, insight); });
}

namespace {

// Both lists take only what they lack: with i1 already promoted, the ids i1 and i2 leave i1, i2. A
// noted step may be settled after the chat has already recorded it, and the second pass must then
// change nothing.
void record_promotion(ChatRecord& r, const std::string& task_id, const std::vector<std::string>& insight_ids) {
  agents::append_missing(r.promoted_task_ids, {task_id});
  agents::append_missing(r.promoted_insight_ids, insight_ids);
}

constexpr std::string_view kLogTarget = "quorvel::chats";

// The step after the task's creation: the chat records the task and the insights it was made from.
tasks::StepAfterCreation record_in_chat(state::AppState& state, const fs::path& repo) {
  // The returned function refers to the state, which must outlive it, but holds its own copy of
  // the repository path.
  return [&state, repo](const std::string& task_id, const nlohmann::json& step) -> Status {
    // The tests run in this order for a reason: the step is const, and operator[] on a const json
    // object must not be given a key it lacks. Answering ok counts the step as done, whereas an
    // error leaves it for the next open, where a malformed step would fare no better.
    if (!step.is_object() || !step.contains("chatId") || !step["chatId"].is_string() || !step.contains("insightIds") ||
        !step["insightIds"].is_array())
      return ok();  // nothing that could be recorded
    const std::string chat_id = step["chatId"].get<std::string>();
    std::vector<std::string> insight_ids;
    // Entries that are not text are skipped one by one, so the remaining ids and the task are
    // still recorded.
    for (const auto& id : step["insightIds"])
      if (id.is_string()) insight_ids.push_back(id.get<std::string>());
    // The id is checked before a path is built from it, since here it comes from a noted step and
    // not from a caller that has already checked it.
    std::error_code ec;
    // A chat removed since has nothing to record it in.
    if (!validate_chat_id(chat_id) || !fs::exists(chat_file_path(repo, chat_id), ec)) return ok();
    // The repository is the one the step was noted in. Going through mutate_record would look up
    // the open project instead, which may have changed since.
    return agents::mutate_record_locked<ChatRecord>(
        state, kChatRecords, repo, chat_id, [&](ChatRecord& r) { record_promotion(r, task_id, insight_ids); });
  };
}

}  // namespace

Status annotate_chat_promoted(const std::string& chat_id, const std::string& task_id,
                              const std::vector<std::string>& insight_ids, state::AppState& state) {
  return agents::mutate_record<ChatRecord>(state, kChatRecords, chat_id,
                                            [&](ChatRecord& r) { record_promotion(r, task_id, insight_ids); });
}

Result<tasks::TaskFull> create_task_from_chat(const tasks::CreateTaskArgs& args, state::AppState& state) {
  // An absent chat id becomes empty text, which validate_chat_id refuses, so there is no separate
  // error for a missing one.
  const std::string chat_id = args.from_chat_id.value_or("");
  QV_TRY(validate_chat_id(chat_id));
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  std::error_code ec;
  if (!fs::exists(chat_file_path(repo, chat_id), ec)) return fail("chat_id not found: " + chat_id);
  // These two keys are what record_in_chat reads back, perhaps in a later run, so a change to
  // either must be made in both places. Without insight ids the list is empty and the chat still
  // records the task.
  const nlohmann::json step{{"chatId", chat_id},
                            {"insightIds", args.from_chat_insight_ids.value_or(std::vector<std::string>{})}};

  // Stays none when the creation fails before its callback has noted anything; there is then no
  // step to settle.
  std::optional<fs::path> noted;
  auto made = tasks::create_task(args, state, [&](const std::string& task_id) -> Status {
    QV_TRY_ASSIGN(noted, tasks::note_step_after_creation(agents::records_dir(repo, kChatRecords), task_id, step));
    return ok();
  });
  // Settled either way: recorded when the task was made, dropped when its creation failed.
  if (noted) {
    if (auto settled = tasks::settle_step_after_creation(repo, *noted, record_in_chat(state, repo)); !settled)
      observability::log::warn(kLogTarget, "The chat could not record the task made from it; the next open will",
                               {{"chat_id", chat_id}, {"error", settled.error()}});
  }
  return made;
}

std::vector<std::string> finish_interrupted_chat_promotions(const fs::path& repo, state::AppState& state) {
  return tasks::settle_steps_after_creation(repo, agents::records_dir(repo, kChatRecords), record_in_chat(state, repo));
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
  // Held until the function returns, so that the existence check, the read and the write form one
  // step. Otherwise two calls could both find no file and the later would replace the earlier's
  // record, or an insight added between read and write would be lost.
  auto guard = agents::lock_record(state, kChatRecords, repo, chat_id);
  if (Status made = ensure_chats_dir(repo); !made) return fail(made.error());
  const fs::path path = chat_file_path(repo, chat_id);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // user_renamed keeps its default of false, so a later title from the agent may still replace
    // this one.
    ChatRecord record;
    record.chat_id = chat_id;
    record.tab_id = chat_id;
    record.title = title;
    record.created_at = util::format_seconds(util::now());
    if (Status written = agents::write_json_then_rename(path, record); !written) return fail(written.error());
    return true;
  }
  // A record that exists but cannot be read is an error and never a reason to create a new one,
  // which would overwrite its insights.
  auto record = read_chat_record(path);
  if (!record) return fail(record.error());
  if (record->user_renamed) return false;
  record->title = title;
  if (Status written = agents::write_json_then_rename(path, *record); !written) return fail(written.error());
  return true;
}

}  // namespace quorvel::agents::chats
