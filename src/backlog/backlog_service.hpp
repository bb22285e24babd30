#pragma once

// The backlog of the open project, as the page's commands, the agents' tools, the project session
// and onboarding reach it: the operations behind the commands, each ending by handing the backlog
// folder to the background sync for a commit and telling the page "quorvel:backlog-changed".
//
// Secondary steps (the commit, the event) never fail an operation.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backlog/grooming_queue.hpp"
#include "backlog/item.hpp"
#include "backlog/proposals.hpp"
#include "backlog/store.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

using AppHandlePtr = std::shared_ptr<platform::shell::AppHandle>;

inline constexpr const char* kBacklogChanged = "quorvel:backlog-changed";

// `<repository>/.quorvel/backlog` of the open project (not created). Errors: get_repo_path's.
Result<std::filesystem::path> resolve_dir(state::AppState& state);

// Queues a commit of ".quorvel/backlog" with the message when the project's sync runs.
void enqueue_backlog_commit(state::AppState& state, const std::string& message);

// "quorvel:backlog-changed" with a null payload; a failure to emit is ignored.
void emit_changed(platform::shell::AppHandle& app);

// The page's commands.
Result<BacklogItem> create_backlog_item(const AppHandlePtr& app, const std::string& raw_text);
Result<std::vector<BacklogItem>> list_backlog_items(state::AppState& state);
Result<BacklogItem> read_backlog_item(state::AppState& state, const std::string& item_id);
// The changes the page may make: no clearing, no promotion, no grooming fields. A raw text given
// must not be blank ("Raw text cannot be empty").
Result<BacklogItem> update_backlog_item(const AppHandlePtr& app, const std::string& item_id, const ItemChanges& changes);
Status delete_backlog_item(const AppHandlePtr& app, const std::string& item_id);
Result<BacklogItem> regroom_backlog_item(const AppHandlePtr& app, const std::string& item_id);
// The task made and the item recording it are one change (tasks/creation_notes): a run killed
// between the two is settled at the next open by finish_interrupted_promotions.
Result<tasks::TaskFull> promote_backlog_item(const AppHandlePtr& app, const std::string& item_id);

// At the project's open, after the tasks' own interrupted changes are settled: an item whose
// promotion made its task before the run was killed records that task (unless it records one
// already); a promotion that made no task is forgotten. The ids of those tasks.
std::vector<std::string> finish_interrupted_promotions(const std::filesystem::path& repo);

// The builder's answer to an agent's proposal: writes the kept items, commits, tells the page,
// queues them for grooming and hands the outcomes to the waiting tool call (when it still waits);
// the items created. A part-way failure still commits, announces and grooms what was written.
Result<std::vector<BacklogItem>> mcp_respond_proposal(const AppHandlePtr& app, const std::string& request_id,
                                                      const ProposalProvenance& provenance,
                                                      const std::vector<ProposalResolution>& answers);

// Grooming (grooming_service.cpp).
void enqueue_grooming_for_item(const AppHandlePtr& app, const std::string& item_id);
// At project open: a thread that waits `resume_delay`, then queues the pending items.
void start_grooming_resume(const AppHandlePtr& app);
void resume_pending_grooming(const AppHandlePtr& app);

struct GroomingTiming {
  std::chrono::milliseconds resume_delay{2000};
  MonitorTiming monitor{};
};
// Replaces the timing in force (tests); the previous one.
GroomingTiming set_grooming_timing(GroomingTiming timing);

}  // namespace quorvel::backlog
