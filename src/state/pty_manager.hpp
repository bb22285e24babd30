#pragma once

// The registry of terminal sessions: every agent (stage, chat, build, grooming, consolidation,
// extraction) and every run terminal that runs in a pseudo-terminal. It lives in the application
// state behind `AppState::pty_manager`; every method here is called with that lock held and takes
// no lock of its own. Lock order: the registry lock first, then one session's own lock (writer,
// master or scrollback); the reader thread takes only the scrollback lock while it appends.
//
// A session enters the registry when its starter inserts it after a successful spawn and leaves
// it when its reader sees the process end (or when a retry replaces it); an abort marks it failed
// and leaves it listed until the process has ended. The reader handles the end only once the
// starter has inserted the session (or dropped it without inserting): a process that ends at
// once is never reported, retried or removed before its start has been, nor left registered.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/pty.hpp"
#include "platform/runtime.hpp"
#include "state/launch.hpp"
#include "util/result.hpp"

namespace quorvel::state {

enum class PtySessionStatus { Running, Completed, Failed };
using SessionStatus = PtySessionStatus;

// "running", "completed", "failed".
const char* to_string(PtySessionStatus status);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedSeconds = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedWriter = std::shared_ptr<platform::Guarded<platform::PtyWriter>>;
using SharedMaster = std::shared_ptr<platform::Guarded<platform::PtyMaster>>;
using SharedScrollback = std::shared_ptr<platform::Guarded<std::string>>;

// Lock names, so a poisoned lock reads "Failed to lock PTY writer: ..." and so on.
inline constexpr const char* kWriterLockName = "PTY writer";
inline constexpr const char* kMasterLockName = "PTY master";
inline constexpr const char* kScrollbackLockName = "run output history";
inline constexpr const char* kManagerLockName = "PTY manager";

// One registered child process. Handles marked shared are also held by the session's reader
// thread and watchdog.
struct PtySession {
  std::string id;       // a new lower-case ULID per attempt
  std::string task_id;  // the task, or the identifier a non-task starter passes in its place
  std::string stage;    // a stage name, or the kind: "chat", "build", ..., "run" for a run terminal
  std::string mode;     // the stage agent's mode; "run" for run terminals; empty otherwise
  std::string started_at;  // RFC 3339, whole seconds, "Z"
  std::optional<RetryContext> retry_context;  // absent when the session may not be retried
  std::optional<std::string> command;          // the run command of a run terminal
  std::optional<std::uint32_t> pid;            // also the process group id
  SharedMaster master;                         // resizing
  SharedWriter writer;                         // everything typed into the session
  std::shared_ptr<platform::ChildProcess> killer;  // signals to the session's process group
  SharedFlag aborted_flag = std::make_shared<std::atomic<bool>>(false);    // abort, or the child ended
  SharedFlag timed_out_flag = std::make_shared<std::atomic<bool>>(false);  // a time limit fired
  SharedSeconds last_activity = std::make_shared<std::atomic<std::uint64_t>>(0);  // Unix seconds
  std::uint64_t started_epoch_secs = 0;
  std::uint64_t max_duration_secs = 0;
  SharedScrollback scrollback;  // run terminals only: the newest output
  std::uint32_t retry_count = 0;
  PtySessionStatus status = PtySessionStatus::Running;
  // The agent CLI's error line while it waits after a stall, until the builder interjects: what a
  // page that loads meanwhile shows instead of a working agent.
  std::optional<std::string> stall_error;
  // Tells the reader that the session is registered (`insert` sends); dropping every copy
  // unsent tells it that the session never will be.
  std::shared_ptr<platform::OneShotSender<bool>> registration;
  // The registry's generation when this session's start began, noted under the registry lock
  // (`PtyManager::generation`); `insert` refuses a session of an earlier one.
  std::uint64_t generation = 0;
};

// One entry of the session list sent to the page.
struct PtySessionInfo {
  std::string session_id;
  std::string task_id;
  PtySessionStatus status = PtySessionStatus::Running;
  std::string stage;
  std::optional<std::string> command;
  std::optional<std::string> stall_error;
};

PtySessionInfo info_of(const PtySession& session);
// {"sessionId", "taskId", "status", "stage", "command"} (command null when absent), and
// "stallError" after them only while the agent waits after a stall.
nlohmann::ordered_json to_json(const PtySessionInfo& info);

struct PtyManager {
  std::map<std::string, PtySession> sessions;
  std::uint32_t max_sessions = 0;  // the registry's own cap, fixed at start-up
  // Advanced each time every session is stopped for a project switch: a start under way then
  // belongs to the project left, however late it comes to register.
  std::uint64_t generation = 0;

  // Sessions whose status is Running.
  std::size_t active_count() const;

  // Whether a start that began in `start_generation` may still register: not once a project switch
  // has advanced the generation since. Error: "Session start was stopped by a project switch".
  Status admits(std::uint64_t start_generation) const;

  // Registers the session when its start began in the current generation and fewer than
  // `max_sessions` are running; the checks and the insert happen under the one lock the caller
  // holds. A refused session is stopped (its process group gets SIGTERM, then SIGKILL) before it
  // is dropped, so nothing runs unregistered.
  // Errors: "Session start was stopped by a project switch",
  // "Concurrency limit reached: {running}/{max} PTY sessions active".
  Status insert(PtySession session);

  // "Session not found: {id}".
  Result<const PtySession*> get(const std::string& id) const;
  Result<PtySession*> get_mut(const std::string& id);

  // A running session of the task that is not a run terminal.
  std::optional<std::string> find_by_task_id(const std::string& task_id) const;
  // The task's running run terminal.
  std::optional<std::string> find_run_session_for_task(const std::string& task_id) const;
  std::optional<std::string> find_running_session_for_task_stage_mode(const std::string& task_id,
                                                                      const std::string& stage,
                                                                      const std::string& mode) const;
};

inline constexpr const char* kRunStage = "run";
// The stage label a chat's agent runs under.
inline constexpr std::string_view kChatStage = "chat";


// Stopping a session (bodies in abort.cpp). Both are called with the registry lock held.
//
// Returns at once. A session that is not running is left as it is. Otherwise the aborted flag is
// set, the process group gets SIGTERM and, after a short delay, SIGKILL unless the reader has
// reaped the child by then; the status becomes Failed and the session stays listed until its
// reader has seen the process end.
Status abort_session(PtySession& session);

// At exit or when the project changes: every session that still has a process is aborted and its
// group ended synchronously (SIGTERM, a short grace, SIGKILL to what is left).
void terminate_all_sessions_now(PtyManager& manager);

// When the project changes: every session is aborted (as `abort_session`), the registry is
// emptied and its generation advanced, so a start under way is refused when it registers.
void abort_all_for_switch(PtyManager& manager);

}  // namespace quorvel::state
