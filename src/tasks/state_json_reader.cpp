// Strict reading of state.json: every key of a record at most once, required keys present,
// values of the right JSON type, status names exactly as stored. A file that breaks a rule does
// not read at all, so no operation works on a half-understood record.

#include "tasks/state_json.hpp"
#include "util/json_strict.hpp"

namespace quorvel::tasks {

namespace js = util::json_strict;

// The only failure here is a value that is not a JSON string. TaskStatus::parse has no error path,
// so whatever text it is handed ends up as some TaskStatus in out.
Status read_into(const js::Node& node, TaskStatus& out) {
  auto text = js::read_string(node);
  if (!text) return fail(text.error());
  out = TaskStatus::parse(*text);
  return ok();
}

Status read_into(const js::Node& node, StageStatus& out) {
  // The index counts from zero in the order of this list and is cast straight to the enum below,
  // so the names have to stand in the order of StageStatus's values. "approved" is at index 3 and
  // becomes the StageStatus whose value is 3; swapping two names would swap their meaning without
  // a compile error.
  auto index = js::read_variant(node, {"not_started", "in_progress", "awaiting_approval", "approved",
                                       "changes_requested", "failed", "skipped"});
  if (!index) return fail(index.error());
  out = static_cast<StageStatus>(*index);
  return ok();
}

Status read_into(const js::Node& node, PhaseStatus& out) {
  // Same tie between list order and enum values, but for a different enum: "awaiting_approval" is
  // index 1 here and index 2 for a stage, so the two lists cannot be shared.
  auto index = js::read_variant(node, {"running", "awaiting_approval", "changes_requested", "approved"});
  if (!index) return fail(index.error());
  out = static_cast<PhaseStatus>(*index);
  return ok();
}

// Only the status is required. Each other key may be left out of a stage, so code that uses those
// members has to cope with their absence.
Status read_into(const js::Node& node, StageState& s) {
  return js::read_object(node, "struct StageState",
                         {
                             js::required_field("status", s.status),
                             js::optional_field("approvedAt", s.approved_at),
                             js::optional_field("startedAt", s.started_at),
                             js::optional_field("revision", s.revision),
                             js::optional_field("failedReason", s.failed_reason),
                             js::optional_field("phaseStatus", s.phase_status),
                         });
}

// An object tagged by its member "kind", which may stand anywhere; the agent form's members are
// looked at only once the kind is known.
Status read_into(const js::Node& node, LoopBackActor& actor) {
  if (node.kind != js::Node::Kind::Object)
    return fail(js::invalid_type_at(node, "internally tagged enum LoopBackActor"));
  // Empty means that no "kind" has been met yet; both the duplicate check in the loop and the
  // missing check after it rely on that.
  std::optional<LoopBackActor::Kind> kind;
  // Holds pointers into node.members instead of copies. They stay valid because node is const and
  // outlives this call.
  std::vector<const js::Node::Member*> rest;
  for (const js::Node::Member& m : node.members) {
    if (m.key != "kind") {
      rest.push_back(&m);
      continue;
    }
    // Tested before the value is read, so {"kind":"user","kind":5} is reported as a duplicate at
    // the second key, not as a wrong type.
    if (kind) return fail(js::error_at(m.pos, "duplicate field `kind`"));
    auto index = js::read_variant_identifier(m.value, {"user", "agent"});
    if (!index) return fail(index.error());
    // Index 0 is "user" and anything else is taken as the agent, which holds only while the list
    // above has exactly two names.
    kind = *index == 0 ? LoopBackActor::Kind::User : LoopBackActor::Kind::Agent;
  }
  if (!kind) return fail(js::error_at(node.end, "missing field `kind`"));
  // The user form returns without looking at rest, so {"kind":"user","agentType":5} reads as a
  // user although agentType has the wrong type.
  if (*kind == LoopBackActor::Kind::User) {
    actor = LoopBackActor::user();
    return ok();
  }
  // Optionals tell a key that was absent from one holding an empty string; the empty string counts
  // as present.
  std::optional<std::string> agent_type;
  std::optional<std::string> session_id;
  for (const js::Node::Member* m : rest) {
    // Picks the variable that the key fills. Other keys give a null target and are skipped, even
    // when they are repeated.
    std::optional<std::string>* target = m->key == "agentType" ? &agent_type : m->key == "sessionId" ? &session_id : nullptr;
    if (!target) continue;
    if (target->has_value()) return fail(js::error_at(m->pos, "duplicate field `" + m->key + "`"));
    QV_TRY_ASSIGN(*target, js::read_string(m->value));
  }
  // When both members are missing, the error names agentType, because it is checked first. The
  // position is the object's end, as there is no member to point at.
  if (!agent_type) return fail(js::error_at(node.end, "missing field `agentType`"));
  if (!session_id) return fail(js::error_at(node.end, "missing field `sessionId`"));
  // The actor is assigned only once both strings are known, so a failed read leaves the caller's
  // value as it was.
  actor = LoopBackActor::agent(std::move(*agent_type), std::move(*session_id));
  return ok();
}

// An entry has to say where it came from, why, by whom and when; detail is the only key that may
// be missing.
Status read_into(const js::Node& node, LoopBackEntry& e) {
  return js::read_object(node, "struct LoopBackEntry",
                         {
                             js::required_field("fromStage", e.from_stage),
                             js::required_field("reason", e.reason),
                             js::optional_field("detail", e.detail),
                             js::required_field("actor", e.actor),
                             js::required_field("occurredAt", e.occurred_at),
                         });
}

// The required keys run from id to events, so a task without events still needs the "events" key.
// A key added later has to be optional if files written before it are to keep reading.
Status read_into(const js::Node& node, StateJson& s) {
  return js::read_object(node, "struct StateJson",
                         {
                             js::required_field("id", s.id),
                             js::required_field("status", s.status),
                             js::required_field("stage", s.stage),
                             js::required_field("phase", s.phase),
                             js::required_field("totalPhases", s.total_phases),
                             js::required_field("createdAt", s.created_at),
                             js::required_field("updatedAt", s.updated_at),
                             js::required_field("events", s.events),
                             js::optional_field("needsArchitecture", s.needs_architecture),
                             js::optional_field("needsDesign", s.needs_design),
                             js::optional_field("workflow", s.workflow),
                             js::optional_field("cancelledAt", s.cancelled_at),
                             js::optional_field("stageApprovals", s.stage_approvals),
                             js::optional_field("completedAt", s.completed_at),
                             js::optional_field("stageContent", s.stage_content),
                             js::optional_field("architectureIntel", s.architecture_intel),
                             js::optional_field("consolidatedAt", s.consolidated_at),
                             js::optional_field("stages", s.stages),
                             js::optional_field("worktreePath", s.worktree_path),
                             js::optional_field("worktreeBaseBranch", s.worktree_base_branch),
                             js::optional_field("worktreeBaseBranchOverride", s.worktree_base_branch_override),
                             js::optional_field("worktreeLastSyncedAt", s.worktree_last_synced_at),
                             js::optional_field("loopBackHistory", s.loop_back_history),
                             js::optional_field("followsFrom", s.follows_from),
                             js::optional_field("reviewPayload", s.review_payload),
                             js::optional_field("gatePolicies", s.gate_policies),
                             js::optional_field("stageModels", s.stage_models),
                         });
}

Result<StateJson> parse_state_json(std::string_view text) { return js::parse_record<StateJson>(text); }

}  // namespace quorvel::tasks
