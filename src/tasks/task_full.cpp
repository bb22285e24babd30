/*
 * Joins a task folder's task.md and state.json into one TaskFull, and turns a TaskFull into JSON.
 * Reading stops at the first failure, so values are combined only once both files have parsed and
 * the record is known to belong to the folder. The statuses of the current stage and of the
 * implementation phase are derived afresh on a copy of the stored stages. A workflow missing from
 * the record is rebuilt from the event list.
 */
#include "tasks/task_full.hpp"

#include <system_error>

#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::tasks {
namespace {

using OJson = nlohmann::ordered_json;
using tasks::json_form::put_optional;

// A classification rebuilt from the newest "workflow_classified" event, used only when it names
// stages.
std::optional<WorkflowClassification> recover_workflow(const EventList& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!event_has_type(*it, "workflow_classified")) continue;
    const nlohmann::json& e = *it;
    // A missing key and a value that is not a string both give none, so a malformed field cannot
    // make get<std::string>() throw.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto f = e.find(key);
      if (f == e.end() || !f->is_string()) return std::nullopt;
      return f->get<std::string>();
    };
    WorkflowClassification w;
    w.tier = text("tier").value_or("");
    w.template_name = text("template").value_or("");
    if (auto s = e.find("stages"); s != e.end() && s->is_array())
      for (const nlohmann::json& name : *s)
        if (name.is_string()) w.stages.push_back(name.get<std::string>());
    w.classified_by = "recovery";
    w.rationale = text("rationale");
    // The newest classification alone decides: when an earlier event names stages and a later one
    // names none, the result is none and the earlier one is not tried.
    if (w.stages.empty()) return std::nullopt;
    return w;
  }
  return std::nullopt;
}

}  // namespace

// ordered_json keeps insertion order, so moving a statement here moves its key in the output.
OJson to_json(const TaskFull& t) {
  OJson out = OJson::object();
  out["id"] = t.id;
  out["title"] = t.title;
  out["stage"] = t.stage;
  out["status"] = t.status.text();
  out["type"] = t.type ? OJson(*t.type) : OJson(nullptr);
  out["createdAt"] = t.created_at;
  out["updatedAt"] = t.updated_at;
  out["phase"] = t.phase;
  out["totalPhases"] = t.total_phases;
  out["body"] = t.body;
  out["events"] = tasks::json_form::events(t.events);
  if (t.needs_architecture) out["needsArchitecture"] = *t.needs_architecture;
  if (t.needs_design) out["needsDesign"] = *t.needs_design;
  if (t.workflow) out["workflow"] = to_json(*t.workflow);
  put_optional(out, "cancelledAt", t.cancelled_at);
  if (!t.stage_approvals.empty()) out["stageApprovals"] = tasks::json_form::string_map(t.stage_approvals);
  put_optional(out, "completedAt", t.completed_at);
  if (!t.stage_content.empty()) out["stageContent"] = tasks::json_form::string_map(t.stage_content);
  if (t.architecture_intel) out["architectureIntel"] = OJson(*t.architecture_intel);
  // An optional list that is present but empty is written as [], while an empty map leaves no key
  // at all.
  if (t.linked_issues) {
    OJson issues = OJson::array();
    for (const LinkedIssue& issue : *t.linked_issues) issues.push_back(to_json(issue));
    out["linkedIssues"] = std::move(issues);
  }
  if (!t.stages.empty()) {
    OJson stages = OJson::object();
    for (const auto& [name, st] : t.stages) stages[name] = to_json(st, StageJsonFor::Page);
    out["stages"] = std::move(stages);
  }
  if (t.loop_back_history) {
    OJson history = OJson::array();
    for (const LoopBackEntry& e : *t.loop_back_history) history.push_back(to_json(e));
    out["loopBackHistory"] = std::move(history);
  }
  put_optional(out, "followsFrom", t.follows_from);
  if (t.followed_up_by) out["followedUpBy"] = *t.followed_up_by;
  put_optional(out, "worktreePath", t.worktree_path);
  put_optional(out, "worktreeBaseBranch", t.worktree_base_branch);
  if (t.review_payload) out["reviewPayload"] = to_json(*t.review_payload);
  if (!t.gate_policies.empty()) out["gatePolicies"] = tasks::json_form::string_map(t.gate_policies);
  if (!t.stage_models.empty()) out["stageModels"] = tasks::json_form::string_map(t.stage_models);
  return out;
}

Result<TaskFull> read_task_from_dir(const std::filesystem::path& task_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(task_dir / "task.md", ec))
    return fail("Task not found: task.md missing in " + task_dir.string());
  auto text = read_task_md(task_dir);
  if (!text) return fail(text.error());
  auto parsed = parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  auto state = read_state_json(task_dir);
  if (!state) return fail(state.error());
  QV_TRY(check_state_id_names_folder(task_dir, state->id));

  // `fm` refers into `parsed`, so only the body may be moved out of it below: the type, linked
  // issues and follows_from are still read through `fm`.
  const TaskFrontmatter& fm = parsed->frontmatter.quorvel;
  const std::string mode = fm.mode.value_or("manual");

  // A copy, because the derivation below still reads the record as it was stored.
  StageMap stages = state->stages.value_or(StageMap{});
  // The lookup adds an entry when the record has none for the current stage, so that stage is in
  // the result even then.
  StageState& current = stages[state->stage];
  // Approved and Skipped are final and stay as stored; any other stored status is replaced by the
  // derived one.
  if (current.status != StageStatus::Approved && current.status != StageStatus::Skipped)
    current.status = derive_current_stage_status(*state, state->stage, mode);
  // Phase 1 of 3 gets a derived status; phase 3 of 3, or 0 of 0, keeps what is stored. This too
  // can add the entry, whatever the current stage is.
  if (mode != "autonomous" && state->phase < state->total_phases)
    stages["implementation"].phase_status = derive_current_phase_status(state->events, state->phase);

  TaskFull t;
  t.id = state->id;
  t.title = parsed->title.empty() ? state->id : parsed->title;
  t.stage = state->stage;
  t.status = state->status;
  t.type = fm.type;
  t.created_at = state->created_at;
  t.updated_at = state->updated_at;
  t.phase = state->phase;
  t.total_phases = state->total_phases;
  t.body = std::move(parsed->body);
  t.needs_architecture = state->needs_architecture;
  t.needs_design = state->needs_design;
  // Must stay ahead of the next statement, which moves the events away that the recovery searches.
  t.workflow = state->workflow ? state->workflow : recover_workflow(state->events);
  t.events = std::move(state->events);
  t.cancelled_at = state->cancelled_at;
  t.stage_approvals = state->stage_approvals.value_or(StringMap{});
  t.completed_at = state->completed_at;
  t.stage_content = state->stage_content.value_or(StringMap{});
  t.architecture_intel = state->architecture_intel;
  t.linked_issues = fm.linked_issues;
  t.stages = std::move(stages);
  t.loop_back_history = state->loop_back_history;
  // The record wins; the front matter counts only when the record names no earlier task.
  t.follows_from = state->follows_from ? state->follows_from : fm.follows_from;
  t.worktree_path = state->worktree_path;
  t.worktree_base_branch = state->worktree_base_branch;
  t.review_payload = state->review_payload;
  t.gate_policies = state->gate_policies.value_or(StringMap{});
  t.stage_models = state->stage_models.value_or(StringMap{});
  return t;
}

}  // namespace quorvel::tasks
