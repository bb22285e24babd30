#pragma once

// The reader thread of a session: streams the terminal's output to the page as "pty:output"
// events (one per read of at most 4096 bytes, Base64), keeps a run terminal's scrollback, waits
// for the child when the output ends, runs the retry step for a failed stage agent and otherwise
// ends the session: "pty:exit", analytics, the "agent_exited" event in state.json (stage agents
// only), removal from the registry and, for a task's sessions, from this instance's presence.
// Whether a session belongs to a task is decided by its stage label (see session_kind).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/pty.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state.hpp"
#include "state/launch.hpp"
#include "state/pty_manager.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::platform {
class PrivateFile;
}

namespace quorvel::agents {

// The log target of an agent's terminal: its reading, retries and start.
inline constexpr const char* kPtyLogTarget = "quorvel::pty";

// What a session works for, decided by the stage label it was started and registered with, never
// by the shape of its task id: a chat or a build carries its own identifier in the task id's
// place, and nothing keeps that identifier from equalling a real task's id.
enum class SessionKind {
  StageAgent,   // a workflow stage ("scope" ... "release"): the only kind that writes a task record
  RunTerminal,  // "run": belongs to a task, but writes nothing into its record
  Other,        // chat, build, grooming, consolidation, extraction: no task at all
};
SessionKind session_kind(std::string_view stage_label);

inline constexpr std::size_t kReadChunk = 4096;
// A run terminal keeps this many of its newest output bytes for replay.
inline constexpr std::size_t kScrollbackLimit = 262144;

enum class ExitReason { Completed, Aborted, TimedOut, Crashed };
// "completed", "aborted", "timedOut", "crashed".
const char* to_string(ExitReason reason);

// A completion event of the task ("scope_approved", "phase_completed", "task_completed",
// "revision_completed", "stage_work_complete") at or after the start makes it Completed;
// otherwise aborted, then timed out, then a non-zero exit code (crashed), else completed.
ExitReason classify_exit_reason(const tasks::StateJson& state, std::string_view started_at, bool aborted,
                                bool timed_out, std::uint32_t exit_code);

// A text member of a task event; a missing or non-text member counts as the empty text.
std::string event_text(const nlohmann::json& event, const char* key);

struct ReaderArgs {
  platform::PtyReader reader;
  platform::PtyMaster master;  // the terminal's size, for the stall watch
  std::string session_id;
  std::string task_id;
  std::string stage;
  std::string started_at;
  std::shared_ptr<platform::shell::AppHandle> app;
  std::shared_ptr<platform::ChildProcess> child;
  state::SharedFlag aborted_flag;
  state::SharedFlag timed_out_flag;
  std::uint32_t retry_count = 0;
  std::optional<state::RetryContext> retry_context;
  state::SharedScrollback scrollback;  // run terminals only
  // Removed when the session ends (the agent's MCP configuration file).
  std::shared_ptr<platform::PrivateFile> private_file;
  // Answers once the starter has registered the session or dropped it (see PtySession).
  std::optional<platform::OneShotReceiver<bool>> registered;
  // The project open when the session started. Its end is recorded there: a project switch stops
  // every session, but an end can come once the next project is open, and that project (a clone
  // of the repository, say) may hold a task of the same id.
  std::optional<state::ProjectFolder> project;
};

// The lock of a session's task in the session's own project, whichever project is open now: the
// session's end and its retries are recorded there, so another window on that project is kept out
// meanwhile, and a task of the same id in the project open now is not. Like every task lock, its
// first hold finishes what a killed holder left half-done in the task's files.
state::TaskLock own_task_lock(const state::ProjectFolder& project, const std::string& task_id);

// The thread body; runs to the end of the session.
void read_pty_output(ReaderArgs args);

// Starts `read_pty_output` on a thread of its own. Error: the thread could not be started.
Status start_reader_thread(ReaderArgs args);

// The scrollback rule: append, then keep only the newest `limit` bytes.
void append_scrollback(std::string& buffer, std::string_view chunk, std::size_t limit);

}  // namespace quorvel::agents
