#pragma once

// state.json: the machine-readable record of one task (its place in the workflow, per-stage
// states, worktree facts, the review result and the append-only event log). Writers follow one
// cycle: read the record, change fields or append events, write the whole record back.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/review_payload.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// The stages in their fixed order; this order decides which stage comes before another.
inline constexpr std::array<std::string_view, 6> kStages = {"scope",          "design", "architecture",
                                                            "implementation", "review", "release"};

// Index of a stage name in kStages, or none.
std::optional<std::size_t> stage_index(std::string_view stage);

enum class StageStatus : std::uint8_t {
  NotStarted,
  InProgress,
  AwaitingApproval,
  Approved,
  ChangesRequested,
  Failed,
  Skipped,
};

enum class PhaseStatus : std::uint8_t {
  Running,
  AwaitingApproval,
  ChangesRequested,
  Approved,
};

// Stored forms ("not_started", "awaiting_approval", ...), used in files and sent to the page.
std::string_view to_string(StageStatus status);
std::string_view to_string(PhaseStatus status);
// Display names ("NotStarted", ...), for diagnostics only.
std::string_view display_name(StageStatus status);
// Exact stored forms only; anything else is none.
std::optional<StageStatus> parse_stage_status(std::string_view text);
std::optional<PhaseStatus> parse_phase_status(std::string_view text);

// The task's place in its lifecycle. Its stored form is the text ("active", "paused",
// "cancelled", "completed", "archived"); a text this version does not know is kept as it is, so a
// record written elsewhere reads, shows and writes back unchanged.
class TaskStatus {
 public:
  enum Known : std::uint8_t { Active, Paused, Cancelled, Completed, Archived, Other };

  constexpr TaskStatus(Known known = Active) : known_(known) {}
  // The status of a stored text: a known one, or Other keeping the text.
  static TaskStatus parse(std::string_view text);

  Known known() const { return known_; }
  // The stored form.
  std::string_view text() const;
  // Done with, one way or another (cancelled, completed, archived): such a task starts no agent,
  // terminal or phase work until it is re-opened.
  bool closed() const { return known_ == Cancelled || known_ == Completed || known_ == Archived; }

  friend bool operator==(const TaskStatus& a, const TaskStatus& b) {
    return a.known_ == b.known_ && a.other_ == b.other_;
  }

 private:
  Known known_;
  std::string other_;  // the text of an Other status
};

struct StageState {
  StageStatus status = StageStatus::NotStarted;
  std::optional<std::string> approved_at;
  std::optional<std::string> started_at;
  // state.json leaves out a revision of 0 (and reads it back as absent); TaskFull writes 0.
  std::optional<std::uint32_t> revision;
  std::optional<std::string> failed_reason;
  std::optional<PhaseStatus> phase_status;
  friend bool operator==(const StageState&, const StageState&) = default;
};

// Who looped a task back: the builder, or an agent session.
struct LoopBackActor {
  enum class Kind : std::uint8_t { User, Agent };
  Kind kind = Kind::User;
  std::string agent_type;  // Agent only
  std::string session_id;  // Agent only

  static LoopBackActor user() { return {}; }
  static LoopBackActor agent(std::string agent_type, std::string session_id) {
    return {Kind::Agent, std::move(agent_type), std::move(session_id)};
  }
  friend bool operator==(const LoopBackActor&, const LoopBackActor&) = default;
};

struct LoopBackEntry {
  std::string from_stage;
  std::string reason;
  std::optional<std::string> detail;
  LoopBackActor actor;
  std::string occurred_at;
  friend bool operator==(const LoopBackEntry&, const LoopBackEntry&) = default;
};

using StringMap = std::map<std::string, std::string>;
using StageMap = std::map<std::string, StageState>;
// Each event is a free JSON value (objects keep their members sorted by key).
using EventList = std::vector<nlohmann::json>;

struct StateJson {
  std::string id;
  TaskStatus status;
  std::string stage;
  std::uint32_t phase = 0;
  std::uint32_t total_phases = 0;
  std::string created_at;
  std::string updated_at;
  EventList events;
  std::optional<bool> needs_architecture;
  std::optional<bool> needs_design;
  std::optional<WorkflowClassification> workflow;
  std::optional<std::string> cancelled_at;
  std::optional<StringMap> stage_approvals;
  std::optional<std::string> completed_at;
  std::optional<StringMap> stage_content;
  std::optional<nlohmann::json> architecture_intel;  // never holds JSON null
  std::optional<std::string> consolidated_at;
  std::optional<StageMap> stages;
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_base_branch;
  std::optional<std::string> worktree_base_branch_override;
  std::optional<std::string> worktree_last_synced_at;
  std::optional<std::vector<LoopBackEntry>> loop_back_history;
  std::optional<std::string> follows_from;
  std::optional<ReviewPayload> review_payload;
  std::optional<StringMap> gate_policies;
  std::optional<StringMap> stage_models;
};

// Where a stage's JSON form goes: state.json leaves out a revision of 0; the task record sent to
// the page writes it.
enum class StageJsonFor { StateFile, Page };

// Pieces of the JSON forms of the records built on state.json (state.json itself, the task sent
// to the page): a text map, an optional text written only when present, the event log.
namespace json_form {
nlohmann::ordered_json string_map(const StringMap& map);
void put_optional(nlohmann::ordered_json& out, const char* key, const std::optional<std::string>& value);
nlohmann::ordered_json events(const EventList& events);
}  // namespace json_form

// JSON forms of the nested records, keys in declared order.
nlohmann::ordered_json to_json(const StageState& state, StageJsonFor target);
nlohmann::ordered_json to_json(const LoopBackActor& actor);
nlohmann::ordered_json to_json(const LoopBackEntry& entry);

// The exact text of state.json for a record (two-space pretty JSON, no final newline), or
// "Failed to serialize state.json: {}" (e.g. a string that is not UTF-8).
Result<std::string> serialize_state_json(const StateJson& state);

// Strict reading of state.json's text, without the rebuild of `stages`: the record or the
// reader's message ("missing field `events` at line 3 column 1", ...), without a prefix.
Result<StateJson> parse_state_json(std::string_view text);

// parse_state_json for a reader that only derives statuses from the log: each event keeps just
// the members the derivations read (kDerivedEventKeys), taken from the one tree the text is
// parsed into. What it accepts and its errors are parse_state_json's.
Result<StateJson> parse_state_json_for_derivations(std::string_view text);

// Reads `<task_dir>/state.json`: "Failed to read state.json: {}" / "Failed to parse state.json: {}".
// A record without `stages` gets the map rebuilt in memory from its stage, approvals and events.
Result<StateJson> read_state_json(const std::filesystem::path& task_dir);

// Replaces `<task_dir>/state.json` atomically (temporary ".state.json.<ULID>.tmp" in the same
// directory, synced, renamed over). Errors: "Failed to serialize state.json: {}",
// "Failed to write state.json temp file: {}", "Failed to rename state.json into place: {}";
// the old file is untouched in each case.
Status write_state_json(const std::filesystem::path& task_dir, const StateJson& state);
// The same for a text serialize_state_json made, without its serialisation error.
Status write_state_json_text(const std::filesystem::path& task_dir, std::string_view text);

// The stage's entry, creating the map and a default entry when missing.
StageState& get_stage_mut(StateJson& state, std::string_view stage);

// The record of a new task: active, in scope, phase 0 of 1, six default stage entries.
StateJson task_template_state(std::string_view id, std::string_view now);

// Moves the task back to implementation in memory (no checks, no I/O): appends a LoopBackEntry
// and a "stage_looped_back" event, removes the approvals of implementation, review and release,
// sets the implementation stage's stored status to not_started and stamps `updatedAt`.
void apply_loop_back(StateJson& state, const LoopBackActor& actor, std::string_view reason,
                     const std::optional<std::string>& detail);

}  // namespace quorvel::tasks
