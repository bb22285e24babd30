// The backlog operations behind the page's item commands, and the two closing steps every writer
// of the backlog shares: the artifact commit and the change event.

#include <fmt/format.h>

#include "backlog/backlog_service.hpp"
#include "backlog/capture.hpp"
#include "backlog/grooming_records.hpp"
#include "backlog/rules.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "sync/orchestrator_handle.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

namespace fs = std::filesystem;

// The folder is only named here, neither created nor checked; get_repo_path's error ends the
// calling command before it touches a file.
Result<fs::path> resolve_dir(state::AppState& state) {
  QV_TRY_ASSIGN(fs::path repo, state.get_repo_path());
  return repo / ".quorvel" / "backlog";
}

// The path given is resolve_dir's folder relative to the repository, so the two have to change
// together.
void enqueue_backlog_commit(state::AppState& state, const std::string& message) {
  sync::orchestrator::enqueue_artifact_commit(state.sync_orchestrator, sync::orchestrator::ArtifactScope::backlog(), message,
                                              {".quorvel/backlog"});
}

// The event carries no item, only that something changed. A failed emit is dropped because the
// write it announces has already happened.
void emit_changed(platform::shell::AppHandle& app) { (void)app.emit(kBacklogChanged, nullptr); }

Result<BacklogItem> create_backlog_item(const AppHandlePtr& app, const std::string& raw_text) {
  state::AppState& state = app->state();
  // Trimming serves this test alone: capture gets the text as it came, outer whitespace included.
  if (util::trim(raw_text).empty()) return fail("Cannot create a backlog item from empty text");
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  QV_TRY_ASSIGN(const BacklogItem item, capture_item_in_dir(folder, raw_text));
  enqueue_backlog_commit(state, "create " + item.id);
  emit_changed(*app);
  // Queued once the file exists, since grooming is given only the id.
  enqueue_grooming_for_item(app, item.id);
  // Grooming may have marked it running already: the page gets the item as it is now.
  auto now = read_item_in_dir(folder, item.id);
  // If that second read fails, the item as captured is returned, because the creation itself
  // succeeded.
  return now ? std::move(*now) : item;
}

Result<std::vector<BacklogItem>> list_backlog_items(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  return list_items_in_dir(folder);
}

Result<BacklogItem> read_backlog_item(state::AppState& state, const std::string& item_id) {
  // Checked first because the id becomes a file name in the folder.
  QV_TRY(validate_item_id(item_id));
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  return read_item_in_dir(folder, item_id);
}

Result<BacklogItem> update_backlog_item(const AppHandlePtr& app, const std::string& item_id,
                                        const ItemChanges& changes) {
  QV_TRY(validate_item_id(item_id));
  // An absent raw text passes, so other fields can be changed alone; one that is present but blank
  // is refused.
  if (changes.raw_text && util::trim(*changes.raw_text).empty()) return fail("Raw text cannot be empty");
  state::AppState& state = app->state();
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  ItemChanges page_changes = changes;
  page_changes.promoted_task_id.reset();  // promotion alone records the task
  QV_TRY_ASSIGN(BacklogItem item, update_item_in_dir(folder, item_id, page_changes));
  enqueue_backlog_commit(state, "update " + item.id);
  emit_changed(*app);
  return item;
}

Status delete_backlog_item(const AppHandlePtr& app, const std::string& item_id) {
  QV_TRY(validate_item_id(item_id));
  state::AppState& state = app->state();
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  // A failed delete returns here, so no commit is queued and no change announced for it.
  QV_TRY(delete_item_in_dir(folder, item_id));
  enqueue_backlog_commit(state, "delete " + item_id);
  emit_changed(*app);
  return ok();
}

Result<BacklogItem> regroom_backlog_item(const AppHandlePtr& app, const std::string& item_id) {
  QV_TRY(validate_item_id(item_id));
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(app->state()));
  // Marked before the event and the queueing, so a page that reloads on the event can already read
  // the pending state.
  QV_TRY(mark_grooming_pending_in_dir(folder, item_id, PendingReason::Regroom));
  emit_changed(*app);
  enqueue_grooming_for_item(app, item_id);
  // Unlike in creation, a failed read here becomes the command's error, though the grooming is
  // already queued.
  return read_item_in_dir(folder, item_id);
}

}  // namespace quorvel::backlog
