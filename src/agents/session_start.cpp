/*
 * Turns a child already running on a terminal into a recorded session. The terminal's reader and
 * writer are taken first, then the session record is filled, and its identity, flags and
 * scrollback are handed to the reader thread and, when a time limit is set, to the watchdog. The
 * record is returned only once these have started; a failure on the way stops the child.
 */
#include "agents/session_start.hpp"

#include "agents/reader.hpp"
#include "platform/private_files.hpp"
#include "platform/shell/shell.hpp"
#include "state/abort.hpp"
#include "state/timing.hpp"
#include "tasks/task_ids.hpp"
#include "util/ulid.hpp"

namespace quorvel::agents {

namespace {

// A child that cannot be given its reader is not left running unobserved.
void discard_child(const std::shared_ptr<platform::ChildProcess>& child) {
  // The kill has to come before the wait, which would otherwise last as long as the child keeps
  // running.
  child->signal_group(platform::GroupSignal::Kill);
  (void)child->wait();
}

}  // namespace

Result<state::PtySession> start_session(SessionStart s) {
  auto reader = s.pair.clone_reader();
  if (!reader) {
    discard_child(s.child);
    return fail("Failed to clone PTY reader: " + reader.error());
  }
  auto writer = s.pair.take_writer();
  if (!writer) {
    discard_child(s.child);
    return fail("Failed to take PTY writer: " + writer.error());
  }
  // What the shell reads once its start-up files are done; a failed write only loses the command.
  if (s.initial_input) {
    if (writer->write_all(*s.initial_input)) (void)writer->flush();
  }

  state::PtySession session;
  session.id = util::new_ulid_lower();
  session.task_id = s.task_id;
  session.stage = s.stage;
  session.mode = s.mode;
  session.started_at = tasks::now_timestamp();
  // Copied, because the reader's arguments take the original by move further down.
  session.retry_context = s.retry_context;
  session.command = s.command;
  session.pid = static_cast<std::uint32_t>(s.child->pid());
  session.master = std::make_shared<platform::Guarded<platform::PtyMaster>>(s.pair.master());
  session.writer = std::make_shared<platform::Guarded<platform::PtyWriter>>(std::move(*writer));
  session.killer = s.child;
  session.started_epoch_secs = state::now_unix_seconds();
  // The activity time begins at the session's start, before the watchdog is given the same object
  // to measure idleness by.
  session.last_activity->store(session.started_epoch_secs);
  session.max_duration_secs = s.max_duration_secs;
  if (s.scrollback == Scrollback::Keep) session.scrollback = std::make_shared<platform::Guarded<std::string>>();
  session.retry_count = s.retry_count;
  // The sending half stays in the session record and the receiving half goes to the reader,
  // linking the two once the thread runs.
  auto [registration, registered] = platform::make_oneshot<bool>();
  std::optional<state::ProjectFolder> project = std::move(s.project);
  // The caller's project wins over the one open now; if neither exists, the reader is started with
  // none.
  if (!project) {
    if (auto open = s.app->state().get_project_folder()) project = std::move(*open);
  }
  session.registration = std::make_shared<platform::OneShotSender<bool>>(std::move(registration));

  auto started = start_reader_thread(ReaderArgs{
      .reader = std::move(*reader),
      .master = s.pair.master(),
      .session_id = session.id,
      .task_id = session.task_id,
      .stage = session.stage,
      .started_at = session.started_at,
      .app = s.app,
      .child = s.child,
      .aborted_flag = session.aborted_flag,
      .timed_out_flag = session.timed_out_flag,
      .retry_count = session.retry_count,
      .retry_context = std::move(s.retry_context),
      .scrollback = session.scrollback,
      .private_file = std::move(s.private_file),
      .registered = std::move(registered),
      .project = std::move(project),
  });
  if (!started) {
    discard_child(s.child);
    return fail("Failed to start PTY reader: " + started.error());
  }

  // One nonzero limit is enough to start the watchdog; with both at zero the session runs without
  // one.
  if (s.idle_timeout_secs != 0 || s.max_duration_secs != 0) {
    auto watchdog = state::spawn_timeout_watchdog(state::WatchdogArgs{
        .session_id = session.id,
        .child = s.child,
        .last_activity = session.last_activity,
        .idle_timeout_secs = s.idle_timeout_secs,
        .max_duration_secs = s.max_duration_secs,
        .aborted_flag = session.aborted_flag,
        .timed_out_flag = session.timed_out_flag,
    });
    if (!watchdog) {
      // The reader runs already: stop the process and let the reader report its end.
      (void)state::abort_session(session);
      return fail("Failed to start PTY watchdog: " + watchdog.error());
    }
  }
  return session;
}

}  // namespace quorvel::agents
