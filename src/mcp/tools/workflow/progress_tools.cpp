// What an implementation agent reports while it works on a phase: progress notes, the counts of a
// check run, and the manual checks the builder should make. Each call appends one record to the
// task's event log; the test-result and manual-test records carry the canonical phase read from
// state.json, never a number the agent supplies.

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "mcp/tools/workflow/agent_phase.hpp"
#include "mcp/tools/workflow/saturating.hpp"
#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::mcp::tools {

using nlohmann::json;

namespace {

// Validates an agent's report, appends it to the task's log, queues a commit of the task's
// artifacts, tells the page and answers the agent. The append comes first, and its failure ends
// the call, so neither the commit nor the page event follows a record that was not written. The
// phase completion gate later searches the log for the test results of the current phase, so a
// check run must be reported before that phase can be completed.
constexpr const char* kCommitVerb = "update";

// "items": a non-empty array whose elements each carry a string "description"; each becomes an
// object holding only that description.
Result<json> normalized_manual_test_items(const json& args) {
  auto items = args.is_object() ? args.find("items") : args.end();
  // The order of these tests matters: items is dereferenced only once it is known not to be the
  // end iterator.
  if (!args.is_object() || items == args.end() || !items->is_array())
    return fail("Missing required argument: items (must be a non-empty array)");
  // An empty array gets its own message, so the agent can tell it from a missing or mistyped
  // argument.
  if (items->empty()) return fail("items array must contain at least 1 item");
  json normalized = json::array();
  for (std::size_t i = 0; i < items->size(); ++i) {
    const json& item = (*items)[i];
    auto description = item.is_object() ? item.find("description") : item.end();
    // One bad element refuses the whole list before anything is recorded. The index in the message
    // counts from 0, so the second element is items[1]. Only the type is checked: an empty
    // description passes.
    if (!item.is_object() || description == item.end() || !description->is_string())
      return fail(fmt::format("items[{}] missing required field: description", i));
    normalized.push_back(json{{"description", *description}});
  }
  return normalized;
}

}  // namespace

// Phase and percentage are written, shown and echoed as the agent sent them, with no comparison
// against the task's own phase. A report for phase 2 holds 2, while test results for that same
// phase hold the stored 1.
ToolOutcome handle_report_progress(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::int64_t phase, int_arg(args, "phase"));
  QV_TRY_ASSIGN(const std::int64_t percentage, int_arg(args, "percentage"));
  QV_TRY_ASSIGN(const std::string_view description, str_arg(args, "description"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(task, now,
                          {json{{"type", "progress_report"},
                                {"timestamp", now},
                                {"phase", phase},
                                {"percentage", percentage},
                                {"description", description}}}));
  tasks::enqueue_task_artifact_commit(task.id, kCommitVerb, call.state());
  emit_to_frontend(call.app(), "mcp:progress",
                   {{"taskId", task.id}, {"phase", phase}, {"percentage", percentage}, {"description", description}});
  return text_content(fmt::format("Progress updated: phase {}, {}% \u2014 {}", phase, percentage, description));
}

// The newest record for a phase decides the completion gate: 5 passed and 1 failed blocks it, and
// a later report of 6 and 0 lets it through. Earlier records stay in the log.
ToolOutcome handle_report_test_results(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::int64_t passed, int_arg(args, "passed"));
  QV_TRY_ASSIGN(const std::int64_t failed, int_arg(args, "failed"));
  // Skipped tests are optional and count as 0 when absent; passed and failed are required because
  // the gate reads them.
  const std::int64_t skipped = opt_int_arg(args, "skipped").value_or(0);
  const std::string details = text_or_empty(args, "details");
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(task, now,
                          {json{{"type", "test_results"},
                                {"timestamp", now},
                                {"phase", task.record.phase},
                                {"passed", passed},
                                {"failed", failed},
                                {"skipped", skipped},
                                {"details", details}}}));
  tasks::enqueue_task_artifact_commit(task.id, kCommitVerb, call.state());
  emit_to_frontend(call.app(), "mcp:test-results",
                   {{"taskId", task.id}, {"passed", passed}, {"failed", failed}, {"skipped", skipped}, {"details", details}});
  // The counts are the agent's: their total must not wrap around.
  const std::int64_t total = saturating_add(saturating_add(passed, failed), skipped);
  // The total includes skipped tests: 8 passed, 1 failed and 2 skipped reads as 8/11 passed.
  return text_content(fmt::format("Test results: {}/{} passed, {} failed, {} skipped", passed, total, failed, skipped));
}

ToolOutcome handle_submit_manual_tests(ToolCall& call) {
  const json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  // The items are checked before the task is loaded, so a malformed list is refused whatever the
  // task id.
  QV_TRY_ASSIGN(json items, normalized_manual_test_items(args));
  const std::string phase_title = tasks::strip_phase_prefix(text_or_empty(args, "phase_title"));
  QV_TRY_ASSIGN(ToolTask task, load_tool_task(call.state(), task_id));

  // Read once, so the record, the page event and the reply all name the same phase.
  const std::uint32_t phase = task.record.phase;
  const std::string now = tasks::now_timestamp();
  QV_TRY(append_and_write(
      task, now,
      {json{{"type", "manual_tests"}, {"timestamp", now}, {"phase", phase}, {"phase_title", phase_title}, {"items", items}}}));
  // The count must be taken before the next statement moves items into the page event; a
  // moved-from json is null and has size 0.
  const std::size_t count = items.size();
  emit_to_frontend(call.app(), "mcp:manual-tests",
                   {{"taskId", task.id}, {"phase", phase}, {"phaseTitle", phase_title}, {"items", std::move(items)}});
  // The reply counts phases from 1 while the record and page event keep the stored number: stored
  // phase 0 reads as phase 1 here.
  return text_content(
      fmt::format("Manual test list submitted: {} item{} for phase {}", count, count == 1 ? "" : "s",
                  agent_phase_number(phase)));
}

}  // namespace quorvel::mcp::tools
