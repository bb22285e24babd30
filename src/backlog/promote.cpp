// Promoting a backlog item of the open project to a task.

#include <system_error>

#include "backlog/backlog_service.hpp"
#include "backlog/promotion.hpp"
#include "backlog/rules.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/create_task.hpp"
#include "tasks/creation_notes.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"

namespace quorvel::backlog {

namespace fs = std::filesystem;

namespace {

// The task an earlier promotion of the item made before it could record it in the item (the
// program was stopped, or the item could not be written): promoting again finishes that one
// instead of making a second task.
std::optional<std::string> task_promoted_from(const fs::path& tasks_dir, const std::string& item_id) {
  std::error_code ec;
  for (fs::directory_iterator it(tasks_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto text = tasks::read_task_md(it->path());
    if (!text) continue;
    auto parsed = tasks::parse_task_file(*text);
    if (!parsed) continue;
    const tasks::TaskFrontmatter& fm = parsed->frontmatter.quorvel;
    if (fm.source == "backlog" && fm.source_id == item_id) return it->path().filename().string();
  }
  return std::nullopt;
}

// The step after the task's creation: the item records the task, unless it records one already.
tasks::StepAfterCreation record_in_item(const fs::path& folder) {
  return [folder](const std::string& task_id, const nlohmann::json& step) -> Status {
    if (!step.is_object() || !step.contains("itemId") || !step["itemId"].is_string()) return ok();
    const std::string item_id = step["itemId"].get<std::string>();
    std::error_code ec;
    // An item deleted since has nothing to record it in.
    if (!validate_item_id(item_id) || !fs::exists(folder / (item_id + ".md"), ec)) return ok();
    auto recorded = rewrite_item_in_dir(folder, item_id, "Failed to write backlog item after promotion",
                                        [&](BacklogItem& item) -> Result<bool> {
                                          if (item.promoted_task_id) return false;
                                          item.promoted_task_id = task_id;
                                          return true;
                                        });
    if (!recorded) return fail(recorded.error());
    return ok();
  };
}

}  // namespace

std::vector<std::string> finish_interrupted_promotions(const fs::path& repo) {
  const fs::path folder = repo / ".quorvel" / "backlog";
  return tasks::settle_steps_after_creation(repo, folder, record_in_item(folder));
}

Result<tasks::TaskFull> promote_backlog_item(const AppHandlePtr& app, const std::string& item_id) {
  QV_TRY(validate_item_id(item_id));
  state::AppState& state = app->state();
  QV_TRY_ASSIGN(const fs::path folder, resolve_dir(state));
  QV_TRY_ASSIGN(const fs::path tasks_dir, state.get_tasks_path());
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());

  std::optional<fs::path> noted;
  auto make_task = [&](const PromotionTask& t) -> Result<std::string> {
    if (auto earlier = task_promoted_from(tasks_dir, t.item_id)) {
      // That promotion may have been stopped before the task had its state.json.
      QV_TRY(tasks::finish_interrupted_task_creation(tasks_dir / *earlier));
      return *earlier;
    }
    tasks::CreateTaskCoreInput in;
    in.tasks_dir = tasks_dir;
    in.branch_strategy = tasks::branch_strategy_for(state);
    in.title = t.title;
    in.task_type = t.type;
    in.priority = "normal";
    in.source = "backlog";
    in.source_id = t.item_id;
    in.initial_context = t.description;
    in.creator = tasks::creator_for(state);
    in.before_files = [&](const std::string& id) -> Status {
      QV_TRY_ASSIGN(noted, tasks::note_step_after_creation(folder, id, nlohmann::json{{"itemId", t.item_id}}));
      return ok();
    };
    QV_TRY_ASSIGN(auto made, tasks::create_task_core(in));
    return made.first;
  };
  auto promoted = promote_item_in_dir(folder, item_id, make_task);
  // Settled either way: the item records the task made (it does already when the promotion went
  // through), and the note of a creation that failed is dropped.
  if (noted) {
    if (auto settled = tasks::settle_step_after_creation(repo, *noted, record_in_item(folder)); !settled)
      observability::log::warn("quorvel::backlog", "The backlog item could not record its task; the next open will",
                               {{"item_id", item_id}, {"error", settled.error()}});
  }
  QV_TRY_ASSIGN(const std::string task_id, std::move(promoted));

  enqueue_backlog_commit(state, "promote " + item_id + " -> " + task_id);
  tasks::enqueue_task_artifact_commit(task_id, "create " + task_id + " from backlog", state);
  emit_changed(*app);
  return tasks::read_task_from_dir(tasks_dir / task_id);
}

}  // namespace quorvel::backlog
