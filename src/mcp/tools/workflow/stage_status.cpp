// Where a task's workflow stands and whether an agent works on it, for a client that polls while
// a stage agent runs. Reads state.json once and the session registry; writes nothing.

#include "agents/agent_runtime.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "mcp/tools/task_record.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::mcp::tools {

using tasks::StateJson;
using tasks::StageStatus;
using nlohmann::json;

namespace {

// A record without a stage map, or with no entry for its current stage, reads as not awaiting
// approval rather than as an error.
bool stage_awaits_approval(const StateJson& record) {
  if (!record.stages) return false;
  auto entry = record.stages->find(record.stage);
  return entry != record.stages->end() && entry->second.status == StageStatus::AwaitingApproval;
}

// The derived status of the phase in progress, only while a manual task implements its phases.
json phase_status(const ToolTask& task) {
  const StateJson& r = task.record;
  // The phase counter is zero-based: with three phases, 0 to 2 are open and 3 means all are done,
  // which gives null. A task with no planned phases also gives null.
  if (r.stage != "implementation" || r.phase >= r.total_phases) return nullptr;
  if (tasks::read_task_mode(task.dir) == "autonomous") return nullptr;
  return std::string(to_string(tasks::derive_current_phase_status(r.events, r.phase)));
}

}  // namespace

ToolOutcome handle_get_stage_status(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(call.args(), "task_id"));
  QV_TRY_ASSIGN(const ToolTask task, load_tool_task(call.state(), task_id));
  // Two different outcomes: a failed lookup ends the call with its error, while finding no agent
  // is a normal answer that leaves the agent fields null.
  QV_TRY_ASSIGN(const auto agent, find_running_agent(call.state(), task.id));
  const StateJson& r = task.record;

  // Each key is set here with its default, so a polling client gets the same shape whether or not
  // an agent runs or events exist. The blocks below only overwrite values.
  json status = {{"taskId", task.id},
                 {"stage", r.stage},
                 {"status", r.status.text()},
                 {"phase", r.phase},
                 {"totalPhases", r.total_phases},
                 {"updatedAt", r.updated_at},
                 {"hasActiveAgent", agent.has_value()},
                 {"activeAgentSessionId", nullptr},
                 {"agentType", nullptr},
                 {"startedAt", nullptr},
                 {"elapsedSeconds", nullptr},
                 {"awaitingApproval", stage_awaits_approval(r)},
                 {"phaseStatus", phase_status(task)},
                 {"agentTimedOut", false},
                 {"lastEventType", nullptr},
                 {"lastEvent", nullptr}};
  if (agent) {
    status["activeAgentSessionId"] = agent->session_id;
    // Derived from the task's current stage, not from the session; a stage without an agent of its
    // own gives "unknown".
    status["agentType"] = std::string(agents::agent_for_stage(r.stage).value_or("unknown"));
    if (!agent->started_at.empty()) {
      const std::uint64_t now = state::now_unix_seconds();
      status["startedAt"] = agent->started_at;
      // The subtraction is unsigned: if the clock reads 100 and the start is 105, it would wrap to
      // a huge number, so 0 is reported instead.
      status["elapsedSeconds"] = now > agent->started_epoch_secs ? now - agent->started_epoch_secs : 0;
    }
  }
  if (!r.events.empty()) {
    const json& last = r.events.back();
    status["lastEvent"] = last;
    if (last.is_object()) {
      auto type = last.find("type");
      if (type != last.end() && type->is_string()) status["lastEventType"] = *type;
      auto timed_out = last.find("timed_out");
      // Only the newest event counts: once anything is appended after a timed-out exit, this is
      // false again.
      status["agentTimedOut"] = tasks::event_has_type(last, "agent_exited") && timed_out != last.end() &&
                                timed_out->is_boolean() && timed_out->get<bool>();
    }
  }
  QV_TRY_ASSIGN(std::string text, pretty_json(status, "stage status"));
  return text_content(std::move(text));
}

}  // namespace quorvel::mcp::tools
