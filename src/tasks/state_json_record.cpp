// state.json's records, read and written from one field table each. Reading is strict: every key
// of a record at most once, required keys present, values of the right JSON type, status names
// exactly as stored. A file that breaks a rule does not read at all, so no operation works on a
// half-understood record.

#include <algorithm>

#include "tasks/derive.hpp"
#include "tasks/state_json.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"

namespace quorvel::tasks {

namespace js = util::json_strict;
namespace rec = util::record;
using OJson = nlohmann::ordered_json;

Status read_into(const js::Node& node, TaskStatus& out) {
  auto text = js::read_string(node);
  if (!text) return fail(text.error());
  out = TaskStatus::parse(*text);
  return ok();
}

Status read_into(const js::Node& node, StageStatus& out) {
  return js::read_enum(node, out, {"not_started", "in_progress", "awaiting_approval", "approved", "changes_requested",
                                   "failed", "skipped"});
}

Status read_into(const js::Node& node, PhaseStatus& out) {
  return js::read_enum(node, out, {"running", "awaiting_approval", "changes_requested", "approved"});
}

// An object tagged by its member "kind", which may stand anywhere; the agent form's members are
// looked at only once the kind is known.
Status read_into(const js::Node& node, LoopBackActor& actor) {
  if (node.kind != js::Node::Kind::Object)
    return fail(js::invalid_type_at(node, "internally tagged enum LoopBackActor"));
  std::optional<LoopBackActor::Kind> kind;
  std::vector<const js::Node::Member*> rest;
  for (const js::Node::Member& m : node.members) {
    if (m.key != "kind") {
      rest.push_back(&m);
      continue;
    }
    if (kind) return fail(js::error_at(m.pos, "duplicate field `kind`"));
    auto index = js::read_variant_identifier(m.value, {"user", "agent"});
    if (!index) return fail(index.error());
    kind = *index == 0 ? LoopBackActor::Kind::User : LoopBackActor::Kind::Agent;
  }
  if (!kind) return fail(js::error_at(node.end, "missing field `kind`"));
  if (*kind == LoopBackActor::Kind::User) {
    actor = LoopBackActor::user();
    return ok();
  }
  std::optional<std::string> agent_type;
  std::optional<std::string> session_id;
  for (const js::Node::Member* m : rest) {
    std::optional<std::string>* target = m->key == "agentType" ? &agent_type : m->key == "sessionId" ? &session_id : nullptr;
    if (!target) continue;
    if (target->has_value()) return fail(js::error_at(m->pos, "duplicate field `" + m->key + "`"));
    QV_TRY_ASSIGN(*target, js::read_string(m->value));
  }
  if (!agent_type) return fail(js::error_at(node.end, "missing field `agentType`"));
  if (!session_id) return fail(js::error_at(node.end, "missing field `sessionId`"));
  actor = LoopBackActor::agent(std::move(*agent_type), std::move(*session_id));
  return ok();
}

OJson to_json(const LoopBackActor& actor) {
  OJson out = OJson::object();
  if (actor.kind == LoopBackActor::Kind::User) {
    out["kind"] = "user";
  } else {
    out["kind"] = "agent";
    out["agentType"] = actor.agent_type;
    out["sessionId"] = actor.session_id;
  }
  return out;
}

namespace {

using Stage = StageState;
constexpr auto kStage = rec::table<Stage>(
    "struct StageState", rec::required("status", &Stage::status),
    rec::optional("approvedAt", &Stage::approved_at, rec::Write::WhenSet),
    rec::optional("startedAt", &Stage::started_at, rec::Write::WhenSet),
    rec::optional("revision", &Stage::revision, rec::Write::WhenSet),
    rec::optional("failedReason", &Stage::failed_reason, rec::Write::WhenSet),
    rec::optional("phaseStatus", &Stage::phase_status, rec::Write::WhenSet));

using Entry = LoopBackEntry;
constexpr auto kEntry = rec::table<Entry>(
    "struct LoopBackEntry", rec::required("fromStage", &Entry::from_stage), rec::required("reason", &Entry::reason),
    rec::optional("detail", &Entry::detail, rec::Write::WhenSet), rec::required("actor", &Entry::actor),
    rec::required("occurredAt", &Entry::occurred_at));

OJson status_text(const TaskStatus& status) { return OJson(std::string(status.text())); }
// Written only when set (the table says so).
OJson stages_in_file(const std::optional<StageMap>& stages) {
  OJson out = OJson::object();
  for (const auto& [name, stage] : *stages) out[name] = to_json(stage, StageJsonFor::StateFile);
  return out;
}

using S = StateJson;
constexpr auto kState = rec::table<S>(
    "struct StateJson", rec::required("id", &S::id), rec::required("status", &S::status).written_as(status_text),
    rec::required("stage", &S::stage), rec::required("phase", &S::phase),
    rec::required("totalPhases", &S::total_phases), rec::required("createdAt", &S::created_at),
    rec::required("updatedAt", &S::updated_at), rec::required("events", &S::events),
    rec::optional("needsArchitecture", &S::needs_architecture, rec::Write::WhenSet),
    rec::optional("needsDesign", &S::needs_design, rec::Write::WhenSet),
    rec::optional("workflow", &S::workflow, rec::Write::WhenSet),
    rec::optional("cancelledAt", &S::cancelled_at, rec::Write::WhenSet),
    rec::optional("stageApprovals", &S::stage_approvals, rec::Write::WhenSet),
    rec::optional("completedAt", &S::completed_at, rec::Write::WhenSet),
    rec::optional("stageContent", &S::stage_content, rec::Write::WhenSet),
    // A null here would read back as absent; leaving it out keeps the file and the record alike.
    rec::optional("architectureIntel", &S::architecture_intel, rec::Write::WhenSet),
    rec::optional("consolidatedAt", &S::consolidated_at, rec::Write::WhenSet),
    rec::optional("stages", &S::stages, rec::Write::WhenSet).written_as(stages_in_file),
    rec::optional("worktreePath", &S::worktree_path, rec::Write::WhenSet),
    rec::optional("worktreeBaseBranch", &S::worktree_base_branch, rec::Write::WhenSet),
    rec::optional("worktreeBaseBranchOverride", &S::worktree_base_branch_override, rec::Write::WhenSet),
    rec::optional("worktreeLastSyncedAt", &S::worktree_last_synced_at, rec::Write::WhenSet),
    rec::optional("loopBackHistory", &S::loop_back_history, rec::Write::WhenSet),
    rec::optional("followsFrom", &S::follows_from, rec::Write::WhenSet),
    rec::optional("reviewPayload", &S::review_payload, rec::Write::WhenSet),
    rec::optional("gatePolicies", &S::gate_policies, rec::Write::WhenSet),
    rec::optional("stageModels", &S::stage_models, rec::Write::WhenSet));

}  // namespace

Status read_into(const js::Node& node, StageState& out) { return rec::read(node, out, kStage); }
Status read_into(const js::Node& node, LoopBackEntry& out) { return rec::read(node, out, kEntry); }
Status read_into(const js::Node& node, StateJson& out) { return rec::read(node, out, kState); }

OJson to_json(const StageState& state, StageJsonFor target) {
  OJson out = rec::write(state, kStage);
  if (target == StageJsonFor::StateFile && state.revision == 0u) out.erase("revision");
  return out;
}

OJson to_json(const LoopBackEntry& entry) { return rec::write(entry, kEntry); }

Result<StateJson> parse_state_json(std::string_view text) { return js::parse_record<StateJson>(text); }

Result<StateJson> parse_state_json_for_derivations(std::string_view text) {
  auto root = js::parse(text);
  if (!root) return fail(root.error());
  // Any value reads as an event, so with the log's items taken out the record reads (or fails)
  // exactly as it would with them; a repeated "events" key fails before its value is looked at.
  std::vector<js::Node> items;
  if (root->kind == js::Node::Kind::Object) {
    for (js::Node::Member& m : root->members) {
      if (m.key != "events" || m.value.kind != js::Node::Kind::Array) continue;
      items = std::move(m.value.items);
      m.value.items.clear();
      break;
    }
  }
  StateJson state;
  QV_TRY(read_into(*root, state));
  state.events.reserve(items.size());
  for (const js::Node& item : items) {
    if (item.kind != js::Node::Kind::Object) {
      state.events.push_back(js::to_json(item));
      continue;
    }
    nlohmann::json event = nlohmann::json::object();
    for (const js::Node::Member& m : item.members)
      if (std::find(kDerivedEventKeys.begin(), kDerivedEventKeys.end(), m.key) != kDerivedEventKeys.end())
        event[m.key] = js::to_json(m.value);  // a repeated key keeps the later value, as in the full read
    state.events.push_back(std::move(event));
  }
  return state;
}

Result<std::string> serialize_state_json(const StateJson& state) {
  try {
    // Strict UTF-8: a string that is not UTF-8 fails the write instead of reaching the file.
    return rec::write(state, kState).dump(2, ' ', false, OJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize state.json: ") + e.what());
  }
}

}  // namespace quorvel::tasks
