#pragma once

// Chat records: one file per chat under `.quorvel/chats/` (kept out of git by the folder's
// .gitignore), created by the page when it opens a chat tab, changed by the page's commands and
// by the chat agent's MCP tools (insights, title), removed with the tab.
//
// The page's operations look up the open project themselves; the two operations for agent tools
// (`mutate_chat_locked`, `set_chat_title_or_create_locked`) are given the repository. Errors:
// the open-project error of the application state, "chat_id must not be empty", "invalid chat_id:
// {}", "chat_id not found: {}", "Failed to create chats dir: {}", "Failed to read chats dir: {}",
// "Failed to read {}: {}", "Failed to parse {}: {}", "Failed to remove {}: {}" and the writer's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/chats/chat_record.hpp"
#include "agents/record_store.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/create_task.hpp"
#include "util/result.hpp"

namespace quorvel::agents::chats {

using agents::UserRenamed;

Status validate_chat_id(std::string_view chat_id);
// `<repo>/.quorvel/chats/<chatId>.json`.
std::filesystem::path chat_file_path(const std::filesystem::path& repo, std::string_view chat_id);
// Error: "Failed to create chats dir: {}".
Status ensure_chats_dir(const std::filesystem::path& repo);

// Every readable record stored under its own id, in directory order; [] when the folder does not
// exist yet.
Result<std::vector<ChatRecord>> list_chats(state::AppState& state);
// Writes the record unless a record with its chat id exists: an existing chat is never replaced.
Status create_chat(const ChatRecord& record, state::AppState& state);
// Deletes the record file; no file is success.
Status remove_chat(const std::string& chat_id, state::AppState& state);

// "lastSessionId"; none removes it.
Status set_chat_session(const std::string& chat_id, const std::optional<std::string>& session_id,
                        state::AppState& state);
// "title"; `UserRenamed::Yes` also sets "userRenamed", `No` never clears it.
Status update_chat_title(const std::string& chat_id, const std::string& title, UserRenamed user_renamed,
                         state::AppState& state);
// Appends the insight unless one with the same id is there (the record is rewritten either way).
Status append_chat_insight(const std::string& chat_id, const ChatInsight& insight, state::AppState& state);
// Records the task once and each insight id once, in the order given.
Status annotate_chat_promoted(const std::string& chat_id, const std::string& task_id,
                              const std::vector<std::string>& insight_ids, state::AppState& state);
// "claudeSessionId".
Status set_chat_claude_session_id(const std::string& chat_id, const std::string& claude_session_id,
                                  state::AppState& state);

// The change `append_chat_insight` and the insight tool make.
void add_insight_once(ChatRecord& record, const ChatInsight& insight);

// For agent tools: the locked read-change-write of one existing chat record in `repo`.
using ChatChange = std::function<void(ChatRecord&)>;
Status mutate_chat_locked(state::AppState& state, const std::filesystem::path& repo, const std::string& chat_id,
                          const ChatChange& change);

// For the chat-title tool: creates the record (tab id = chat id, created now) when there is none
// and answers true; replaces the title and answers true when the builder has not renamed the
// chat; answers false and leaves the file alone when the builder has.
Result<bool> set_chat_title_or_create_locked(state::AppState& state, const std::filesystem::path& repo,
                                             const std::string& chat_id, const std::string& title);

// A task made from some of a chat's insights (`args.from_chat_id`, `args.from_chat_insight_ids`),
// with the chat recording it as annotate_chat_promoted does, as one change (tasks/creation_notes:
// the step is noted in `.quorvel/chats/` before the task's files are written): killed in between,
// the next open records the promotion when the task was made and drops it when not, so each
// insight ends up promoted once, never offered again for a task that exists, never marked for one
// that does not. Errors: validate_chat_id's, "chat_id not found: {}" (before anything is written),
// note_step_after_creation's and create_task's. The task made, a chat that cannot record it is
// logged and left to the next open: the answer is the task, so that it is not made twice.
Result<tasks::TaskFull> create_task_from_chat(const tasks::CreateTaskArgs& args, state::AppState& state);

// At the project's open, after the tasks' own interrupted changes are settled: settles, as above,
// every promotion a killed run left noted in `repo`; the ids of their tasks.
std::vector<std::string> finish_interrupted_chat_promotions(const std::filesystem::path& repo, state::AppState& state);

}  // namespace quorvel::agents::chats
