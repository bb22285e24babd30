#pragma once

// Sending a stage or one implementation phase back to its agent with the builder's feedback: the
// feedback is typed into the task's running agent terminal as one bracketed paste followed by
// Enter, and the request is recorded in the event log. Nothing moves, no approval is cleared and no
// agent is stopped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Appends "changes_requested" for the current stage, marks the stage's stored status
// changes_requested and writes state.json (the caller holds the task's lock).
Status request_changes_core(const std::filesystem::path& task_dir, tasks::StateJson& state, const std::string& feedback);

// Reads state.json, appends "phase_changes_requested" with the phase's title from its newest
// gate, writes it and, with an application handle, emits "quorvel:phase-changes-requested".
Status request_phase_changes_core(const std::filesystem::path& task_dir, const std::string& task_id,
                                  std::uint32_t phase, const std::string& feedback, platform::shell::AppHandle* app);

enum class WithoutRunningAgent : bool { RecordAnyway, Refuse };

// The stage change request as the page and the agent tool send it: the feedback typed into the
// task's running agent (write_feedback_to_task_session), then request_changes_core under the
// task's lock, "quorvel:changes-requested" and "review.changes_requested". Answers the stage the
// request was recorded for. A typing failure records nothing; without a running agent, Refuse
// fails "No active PTY session found for task {} — the agent may not be running".
// With `expected_stage`, a task that has moved to another stage since (approved and advanced from
// another window, looped back) is refused before anything is typed or recorded: the feedback was
// written for that stage's work, not for the agent of the stage the task is in now.
Result<std::string> send_change_request(platform::shell::AppHandle& app, const std::string& id,
                                        const std::filesystem::path& task_dir, const std::string& feedback,
                                        WithoutRunningAgent without,
                                        const std::optional<std::string>& expected_stage = std::nullopt);

// The page's command bodies (blocking pool). `request_changes` fails when the feedback cannot be
// typed into a running agent (and then records nothing); `request_phase_changes` records the
// request all the same, unless the phase has been approved meanwhile: its agent is on the next
// phase, and the feedback is refused before it reaches it.
Result<tasks::TaskFull> request_changes(const std::string& id, const std::string& feedback, platform::shell::AppHandle& app,
                                        const std::optional<std::string>& expected_stage = std::nullopt);
Result<tasks::TaskFull> request_phase_changes(const std::string& id, std::uint32_t phase, const std::string& feedback,
                                       platform::shell::AppHandle& app);

struct RequestChangesArgs {
  std::string id;
  std::string feedback;
  // The stage the builder's feedback is about, as the page showed it; absent, the task's stage.
  std::optional<std::string> stage;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &RequestChangesArgs::id}, util::ArgField{"feedback", &RequestChangesArgs::feedback},
                      util::ArgField{"stage", &RequestChangesArgs::stage}};
  }
};

struct RequestPhaseChangesArgs {
  std::string id;
  std::uint32_t phase = 0;
  std::string feedback;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &RequestPhaseChangesArgs::id}, util::ArgField{"phase", &RequestPhaseChangesArgs::phase},
                      util::ArgField{"feedback", &RequestPhaseChangesArgs::feedback}};
  }
};

}  // namespace quorvel::workflow
