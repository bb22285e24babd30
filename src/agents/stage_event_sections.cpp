/*
 * Turns a task's event log, and for the merge gate also the worktree on disk, into finished
 * Markdown sections for the stage prompts. The builders find the event that decides their section,
 * mostly by scanning the log from its end, pick a fixed text by that event's type or fields, and
 * fill it through fill_template. The JSON helpers replace a missing or wrongly typed member with a
 * fallback, so a malformed event gives a vaguer text instead of an exception. An empty optional
 * means the caller leaves the section out. The log is read and never changed, and helpers hand out
 * pointers and views into it, so it must outlive their use.
 */
#include "agents/stage_event_sections.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

#include "agents/event_digests.hpp"
#include "agents/prompt_template.hpp"
#include "agents/stage_texts.hpp"
#include "config/config.hpp"
#include "sync/online_flag.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kUnknown = "(unknown)";

// The event's "type" when it is a string, else empty (no event type is empty).
std::string_view event_type(const json& event) {
  // A malformed entry yields the empty type, which equals none of the type names compared below,
  // so it is passed over without a separate check.
  if (!event.is_object()) return {};
  auto it = event.find("type");
  if (it == event.end() || !it->is_string()) return {};
  // The view points into the event's own string, so it is valid only while that event stays alive
  // and unchanged.
  return it->get_ref<const std::string&>();
}

// A string member, or `fallback` when it is missing or of another JSON type.
std::string text_member(const json& event, std::string_view key, std::string_view fallback) {
  if (event.is_object()) {
    auto it = event.find(key);
    if (it != event.end() && it->is_string()) return it->get<std::string>();
  }
  // Only an absent or non-string member gets the fallback; a present empty string is returned as
  // it is, so callers for whom empty also means nothing must test for that themselves.
  return std::string(fallback);
}

// A non-negative integer member, or none.
std::optional<std::uint64_t> count_member(const json& event, std::string_view key) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  // nlohmann tells unsigned from signed storage: parsed text such as 3 is unsigned, while a value
  // built from a C++ int is signed even when positive, so the next line accepts that form too. -1,
  // 2.0 and "3" all give none.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Walks from the newest entry back and stops at the first match. The result points into `events`,
// null when nothing matches, and dangles once the list is changed or destroyed.
const json* latest_event(const tasks::EventList& events, auto&& pred) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (pred(*it)) return &*it;
  }
  return nullptr;
}

// The latest event other than an agent start: re-opening and loop-back passes are decided by it.
const json* latest_non_start_event(const tasks::EventList& events) {
  // With task_reopened followed by two agent starts, task_reopened still decides, so a retried
  // agent gets the same section. An event of another type logged after it takes over and ends the
  // pass.
  return latest_event(events, [](const json& e) { return event_type(e) != "stage_agent_started"; });
}

std::string merge_conflict_gate_from(const json& conflict) {
  // The order must follow the template's numbering: base branch {0}, timestamp {1}, detail {2}.
  return fill_template(texts::kMergeConflictGate,
                       {text_member(conflict, "base_branch", kUnknown), text_member(conflict, "timestamp", kUnknown),
                        text_member(conflict, "conflict_message", "(no message captured)")});
}

// The MERGE_HEAD of the worktree's git directory: a linked worktree's ".git" is a file naming
// that directory after "gitdir:".
fs::path merge_head_path(const fs::path& worktree) {
  const fs::path dot_git = worktree / ".git";
  std::error_code ec;
  if (fs::is_regular_file(dot_git, ec)) {
    if (auto text = util::read_text_file(dot_git)) {
      std::string_view first = *text;
      // Only the first line counts; without a line break find gives npos and substr keeps the
      // whole text.
      first = util::trim(first.substr(0, first.find('\n')));
      if (first.starts_with("gitdir:")) {
        // Seven is the length of "gitdir:". For "gitdir: /r/.git/worktrees/t1" the result is
        // /r/.git/worktrees/t1/MERGE_HEAD.
        fs::path dir(std::string(util::trim(first.substr(7))));
        // A relative entry is meant from the worktree, not from this process's current directory.
        if (dir.is_relative()) dir = worktree / dir;
        return dir / "MERGE_HEAD";
      }
    }
  }
  // Reached for an ordinary clone, where ".git" is a directory, and also when the file cannot be
  // read or lacks the prefix.
  return dot_git / "MERGE_HEAD";
}

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::status(p, ec);
  return !ec && fs::exists(status);
}

// Who an event names as its actor: "{agentType} agent" for an agent; for any other kind the
// text the section uses; "unknown" without an actor or a string kind.
enum class OtherActors { UserOnly, AnyKindIsBuilder };

std::string actor_label(const json& event, OtherActors others) {
  auto actor = event.is_object() ? event.find("actor") : event.end();
  if (!event.is_object() || actor == event.end() || !actor->is_object()) return "unknown";
  auto kind = actor->find("kind");
  if (kind == actor->end() || !kind->is_string()) return "unknown";
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "agent") return text_member(*actor, "agentType", "agent") + " agent";
  // This comes after the checks above, so a missing actor or kind is "unknown" in this mode as
  // well; only a kind that is present and is not an agent becomes "builder".
  if (others == OtherActors::AnyKindIsBuilder) return "builder";
  return k == "user" ? "user" : "unknown";
}

// Unlike count_member this keeps negative numbers: -3 gives "-3". A missing member, a fraction, a
// string or a value above the int64 maximum gives "0".
std::string revision_text(const json& event) {
  auto it = event.find("revision");
  if (it == event.end()) return "0";
  if (it->is_number_integer() && !it->is_number_unsigned()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(value);
  }
  return "0";
}

}  // namespace

// Checks run from the strongest evidence to the weakest: MERGE_HEAD on disk, then the log, then
// the online flag. An empty result makes assemble_stage_context fall back to the sync status
// section.
std::optional<std::string> build_pre_phase_gate_section(const tasks::StateJson& state) {
  const bool online = sync::SYNC_ORCHESTRATOR_ONLINE.load();
  if (state.worktree_path && path_exists(merge_head_path(fs::path(*state.worktree_path)))) {
    // The disk already proves an open merge, so the newest conflict event is used for its details
    // even when later events follow it.
    const json* conflict =
        latest_event(state.events, [](const json& e) { return event_type(e) == "worktree_sync_conflict"; });
    if (conflict) return merge_conflict_gate_from(*conflict);
    return fill_template(texts::kMergeConflictGate,
                         {kUnknown, kUnknown, "(no event recorded — MERGE_HEAD detected on disk)"});
  }
  // Matching the whole prefix lets a later worktree event supersede the conflict: after
  // worktree_sync_conflict then worktree_synced the gate is not raised.
  const json* latest = latest_event(state.events, [](const json& e) { return event_type(e).starts_with("worktree_"); });
  if (latest && event_type(*latest) == "worktree_sync_conflict") return merge_conflict_gate_from(*latest);
  if (!online) return std::nullopt;
  // Any event type may supply the branch name. contains must come before the const operator[],
  // which requires the key to exist.
  const json* with_base = latest_event(state.events, [](const json& e) {
    return e.is_object() && e.contains("base_branch") && e["base_branch"].is_string();
  });
  return fill_template(texts::kSyncOrchestratorNotice,
                       {with_base ? text_member(*with_base, "base_branch", "") : "the shared base"});
}

std::optional<std::string> build_worktree_sync_status_section(const tasks::StateJson& state, std::string_view stage) {
  // Only these four sync outcomes count, so drift events, which share the "worktree_" prefix, do
  // not hide the last sync result here.
  const json* latest = latest_event(state.events, [](const json& e) {
    const auto type = event_type(e);
    return type == "worktree_synced" || type == "worktree_sync_skipped" || type == "worktree_sync_conflict" ||
           type == "worktree_sync_invocation_failed";
  });
  if (!latest) {
    if (state.worktree_path) return std::string(texts::kSyncStatusNoAttempt);
    return std::nullopt;
  }
  const std::string base = text_member(*latest, "base_branch", kUnknown);
  const std::string when = text_member(*latest, "timestamp", kUnknown);
  const auto type = event_type(*latest);
  if (type == "worktree_synced")
    return fill_template(texts::kSyncStatusSynced,
                         {base, when, std::to_string(count_member(*latest, "merged_commits").value_or(0))});
  if (type == "worktree_sync_skipped") return fill_template(texts::kSyncStatusUpToDate, {base, when});
  if (type == "worktree_sync_conflict") {
    const std::string message = text_member(*latest, "conflict_message", "(no message captured)");
    // These two stages are told to commit a resolution; the others get the conflict as background.
    // Implementation gets here only when its gate gave no text.
    const bool resolves = stage == "implementation" || stage == "release";
    return fill_template(resolves ? texts::kSyncStatusConflictToResolve : texts::kSyncStatusConflictForInformation,
                         {base, when, message});
  }
  // Only worktree_sync_invocation_failed is left, because the search above admits no fifth type.
  return fill_template(texts::kSyncStatusFailure,
                       {base, when, text_member(*latest, "error_message", "(no error captured)")});
}

std::optional<std::string> build_reopened_task_section(const tasks::EventList& events) {
  const json* deciding = latest_non_start_event(events);
  if (!deciding || event_type(*deciding) != "task_reopened") return std::nullopt;
  // Trimming first makes instructions of blanks alone count as none given.
  const std::string instructions = util::trim_copy(text_member(*deciding, "instructions", ""));
  const std::string inner = instructions.empty()
                                ? std::string(texts::kReopenedWithoutInstructions)
                                : fill_template(texts::kReopenedWithInstructions, {instructions});
  return "## Re-Opened Task\n\n" + inner;
}

std::optional<std::string> build_loop_back_pass_section(const tasks::EventList& events) {
  const json* deciding = latest_non_start_event(events);
  if (!deciding || event_type(*deciding) != "stage_looped_back") return std::nullopt;
  std::string detail = text_member(*deciding, "detail", "(none)");
  // An empty string passes through text_member unchanged, so it is replaced here to keep the
  // "Detail:" line from ending blank.
  if (detail.empty()) detail = "(none)";
  return fill_template(texts::kLoopBackPass, {text_member(*deciding, "from_stage", "review"),
                                              actor_label(*deciding, OtherActors::UserOnly),
                                              text_member(*deciding, "reason", "(none)"), detail});
}

std::optional<std::string> build_worktree_drift_recovery_section(const tasks::EventList& events,
                                                                 std::string_view current_stage) {
  const json* drift = nullptr;
  // The newest drift event of either kind decides: detected, resolved gives nothing, while
  // detected, resolved, detected gives the last one, since the loop stops there before reaching
  // the older resolution.
  for (auto it = events.rbegin(); it != events.rend() && !drift; ++it) {
    const auto type = event_type(*it);
    if (type == "worktree_drift_resolved") return std::nullopt;
    if (type == "worktree_drift_detected") drift = &*it;
  }
  if (!drift) return std::nullopt;
  // A drift event that names no stage is treated as belonging to the current one and so gets the
  // in-stage text.
  const std::string stage = text_member(*drift, "stage", current_stage);
  const std::string what = text_member(*drift, "what_changed", "worktree state");
  const std::string stale_head = text_member(*drift, "stale_worktree_head", "");
  const std::string current_head = text_member(*drift, "current_worktree_head", "");
  const std::string stale_digest = text_member(*drift, "stale_worktree_status_digest", "");
  const std::string current_digest = text_member(*drift, "current_worktree_status_digest", "");
  if (stage != current_stage)
    return fill_template(texts::kDriftRecoveryCarriedForward,
                         {stage, current_stage, what, stale_head, stale_digest, current_head, current_digest});
  // The test is whether the optional holds a value, not whether the number is nonzero, so phase 0
  // still selects the phase approval gate.
  const texts::DriftGate& gate =
      count_member(*drift, "phase") ? texts::kPhaseApprovalGate : texts::kStageAdvanceGate;
  return fill_template(texts::kDriftRecoveryInStage, {gate.name, what, stale_head, stale_digest, current_head,
                                                      current_digest, gate.recall, gate.do_not, gate.tool});
}

std::optional<std::string> build_scope_amendments_section(const tasks::EventList& events) {
  std::vector<std::string> lines;
  for (const nlohmann::json* event : collect_mid_stage_scope_amendments(events)) {
    // A filled line reads "- (revision 2, while in review, by builder) Add export".
    lines.push_back(fill_template("- (revision {}, while in {}, by {}) {}",
                                  {revision_text(*event), text_member(*event, "stage_at_amendment", "unknown"),
                                   actor_label(*event, OtherActors::AnyKindIsBuilder),
                                   text_member(*event, "change_summary", "")}));
  }
  if (lines.empty()) return std::nullopt;
  std::string out = "## Mid-Flight Scope Amendments\n";
  out += fill_template(texts::kScopeAmendmentsIntro, {std::to_string(lines.size())});
  for (const auto& line : lines) out += "\n" + line;
  return out;
}

std::string build_completion_mode_section(const fs::path& repo) {
  // Only the exact value "pull_request" selects that text; every other value means merge.
  const bool pull_request = config::effective_completion_mode(repo / ".quorvel") == "pull_request";
  return std::string(pull_request ? texts::kCompletionModePullRequest : texts::kCompletionModeMerge);
}

}  // namespace quorvel::agents
