// Making a task and shaping its record for an orchestrating client: a new task from a title and a
// description, the workflow classification that decides its stages, and its linked issues.

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "tasks/create_task.hpp"
#include "tasks/linked_issues.hpp"
#include "tasks/task_full.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::mcp::tools {

namespace fs = std::filesystem;
using tasks::StageStatus;
using nlohmann::json;

namespace {

// Values are matched exactly, case included, and the error messages list them in this order.
constexpr std::array<std::string_view, 3> kTiers = {"trivial", "standard", "full"};
constexpr std::array<std::string_view, 6> kTemplates = {"config-change", "bug-fix",     "backend-feature",
                                                        "refactor",      "full-feature", "ui-polish"};
constexpr std::array<std::string_view, 5> kIssueSystems = {"linear", "github-issues", "jira", "gitlab-issues", "sentry"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Second-level headings of the description become third-level ones under "## Story Brief".
std::string demote_headings(std::string_view description) {
  std::string body;
  // Each demotion adds one byte, so the extra room covers eight headings before the text may have
  // to grow.
  body.reserve(description.size() + 8);
  for (std::size_t i = 0; i < description.size();) {
    // The space in the pattern keeps deeper headings out: "a\n## b" becomes "a\n### b", while
    // "\n### c" has a third # where the space must be and is copied byte by byte.
    if (description.substr(i).starts_with("\n## ")) {
      body += "\n### ";
      i += 4;
    } else {
      body += description[i++];
    }
  }
  // The loop needs a line feed before the heading, so one that opens the text is handled here.
  if (body.starts_with("## ")) body = "### " + body.substr(3);
  return body;
}

// Both issue tools call this before they look up the task folder, so an unlisted system is refused
// without touching the task.
Status check_issue_system(std::string_view system, std::string_view task_id) {
  if (listed(kIssueSystems, system)) return ok();
  return fail(fmt::format("Invalid system '{}' for task {}. Valid systems: {}", system, task_id,
                          fmt::join(kIssueSystems, ", ")));
}

std::size_t linked_count(const tasks::TaskFull& task) {
  return task.linked_issues ? task.linked_issues->size() : 0;
}

}  // namespace

// Creates the task, then reads it back from its new folder so the answer shows what was stored. An
// error while reading back or printing fails the call after the task has already been created.
ToolOutcome handle_create_task(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view title, str_arg(args, "title"));
  const std::string description = text_or_empty(args, "description");
  const std::string task_type = opt_str_arg(args, "task_type").value_or("task");
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(const fs::path tasks, state.get_tasks_path());

  tasks::CreateTaskCoreInput in;
  in.tasks_dir = tasks;
  in.branch_strategy = tasks::branch_strategy_for(state);
  in.title = std::string(title);
  in.task_type = task_type;
  in.priority = "normal";
  in.source = "manual";
  in.initial_context = demote_headings(description);
  in.creator = tasks::creator_for(state);
  QV_TRY_ASSIGN(const auto made, tasks::create_task_core(in));
  QV_TRY_ASSIGN(const tasks::TaskFull task, tasks::read_task_from_dir(made.second));
  // Sent only once the new record has been read back, so the page is not told of a task whose
  // record cannot be read.
  emit_to_frontend(call.app(), "mcp:task-created", {{"taskId", made.first}});
  QV_TRY_ASSIGN(std::string text, pretty_json(json(to_json(task)), "task"));
  return text_content(std::move(text));
}

// The arguments are checked before the record is loaded, so a refused call changes nothing. The
// flags, classification, event and skipped stages are then gathered in memory and reach the disk
// in one write; the page and the client are told only after it succeeds.
ToolOutcome handle_set_workflow(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view tier, str_arg(args, "tier"));
  QV_TRY_ASSIGN(const std::string_view template_name, str_arg(args, "template"));
  QV_TRY_ASSIGN(const std::string_view rationale, str_arg(args, "rationale"));
  auto stages_arg = args.is_object() ? args.find("stages") : args.end();
  // For a non-object the first test ends the condition, so stages_arg is dereferenced only when it
  // points at a member.
  if (!args.is_object() || stages_arg == args.end() || !stages_arg->is_array())
    return fail("Missing required argument: stages");
  if (!listed(kTiers, tier))
    return fail(fmt::format("Invalid tier: '{}'. Must be one of: {}", tier, fmt::join(kTiers, ", ")));
  if (!listed(kTemplates, template_name))
    return fail(fmt::format("Invalid template: '{}'. Must be one of: {}", template_name, fmt::join(kTemplates, ", ")));
  std::vector<std::string> stages;
  // Entries that are not text are dropped: ["design", 3] leaves one stage, and [3] leaves none and
  // is refused below.
  for (const json& s : *stages_arg)
    if (s.is_string()) stages.push_back(s.get<std::string>());
  if (stages.empty()) return fail("stages array must not be empty");
  for (const std::string& s : stages)
    if (!tasks::stage_index(s))
      return fail(fmt::format("Invalid stage: '{}'. Must be one of: {}", s, fmt::join(tasks::kStages, ", ")));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  auto& r = task.record;
  const auto has = [&](std::string_view stage) { return std::find(stages.begin(), stages.end(), stage) != stages.end(); };
  // Set both ways, so a later classification without the stage clears the flag an earlier one set.
  r.needs_architecture = has("architecture");
  r.needs_design = has("design");
  // The stages are copied, not moved, because the event, the skip loop and the answer still read
  // them.
  r.workflow = tasks::WorkflowClassification{std::string(tier), std::string(template_name), stages,
                                                        "scope-agent", std::string(rationale)};
  const std::string now = tasks::now_timestamp();
  // Pushed here rather than passed to the write below, whose empty list then adds no second event.
  // Sharing now makes the record's update time equal this timestamp.
  r.events.push_back({{"type", "workflow_classified"},
                      {"timestamp", now},
                      {"tier", tier},
                      {"template", template_name},
                      {"stages", stages},
                      {"rationale", rationale}});
  // Stages left out of the list are marked skipped; the listed ones keep the status they had.
  for (std::string_view stage : tasks::kStages)
    if (!has(stage)) tasks::get_stage_mut(r, stage).status = StageStatus::Skipped;
  QV_TRY(append_and_write(task, now, {}));

  // Picks the first stage other than scope, in the client's order: scope then design suggests
  // design, and scope alone suggests scope. Calling front() is valid because an empty list was
  // refused above.
  auto next = std::find_if(stages.begin(), stages.end(), [](const std::string& s) { return s != "scope"; });
  const std::string suggested = next != stages.end() ? *next : stages.front();
  emit_to_frontend(call.app(), "mcp:workflow-classified",
                   {{"taskId", task.id},
                    {"tier", tier},
                    {"template", template_name},
                    {"stages", stages},
                    {"rationale", rationale},
                    {"suggestedNextStage", suggested}});
  return text_content(
      fmt::format("Workflow classified: {} ({}) \u2014 stages: {}", template_name, tier, fmt::join(stages, " \u2192 ")));
}

ToolOutcome handle_link_issue(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view system, str_arg(args, "system"));
  QV_TRY_ASSIGN(const std::string_view issue_id, str_arg(args, "issue_id"));
  tasks::LinkedIssue issue{std::string(system), std::string(issue_id), opt_str_arg(args, "url"),
                                     opt_str_arg(args, "title")};
  QV_TRY(check_issue_system(system, task_id));
  QV_TRY_ASSIGN(const fs::path dir, get_task_dir(call.state(), task_id));
  // The core returns the task as it stands after the link, and the count in the answer is taken
  // from that.
  QV_TRY_ASSIGN(const tasks::TaskFull task, tasks::link_issue_core(dir, issue));
  return text_content(fmt::format("Linked {} issue {} to task {}. Task now has {} linked issue(s).", system, issue_id,
                                  task_id, linked_count(task)));
}

// Reads the task first, so asking to remove a link that is not there is an error rather than a
// removal reported as done.
ToolOutcome handle_unlink_issue(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view system, str_arg(args, "system"));
  QV_TRY_ASSIGN(const std::string_view issue_id, str_arg(args, "issue_id"));
  QV_TRY(check_issue_system(system, task_id));
  QV_TRY_ASSIGN(const fs::path dir, get_task_dir(call.state(), task_id));
  QV_TRY_ASSIGN(const tasks::TaskFull before, tasks::read_task_from_dir(dir));
  // value_or returns a temporary, and binding it to this const reference keeps it alive to the end
  // of the function. A task with no stored list is treated as having an empty one, so it is
  // refused below.
  const auto& links = before.linked_issues.value_or(std::vector<tasks::LinkedIssue>{});
  // Both parts must match: the same issue id under another system does not count.
  if (std::none_of(links.begin(), links.end(),
                   [&](const auto& l) { return l.system == system && l.id == issue_id; }))
    return fail(fmt::format("Issue {}/{} is not linked to task {}", system, issue_id, task_id));
  QV_TRY_ASSIGN(const tasks::TaskFull after,
                tasks::unlink_issue_core(dir, std::string(system), std::string(issue_id)));
  return text_content(fmt::format("Unlinked {} issue {} from task {}. Task now has {} linked issue(s).", system,
                                  issue_id, task_id, linked_count(after)));
}

}  // namespace quorvel::mcp::tools
