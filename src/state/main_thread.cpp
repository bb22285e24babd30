/*
 * Keeps a per-thread mark for a running synchronous command and a process-wide count of task locks
 * taken under it; TaskLock::lock checks the mark before it waits.
 */
#include "state/main_thread.hpp"

#include <atomic>

#include "observability/log.hpp"

namespace quorvel::state {

namespace {

thread_local bool t_in_synchronous_command = false;
std::atomic<std::uint64_t> g_takes{0};

}  // namespace

// Saves the earlier mark, so the end of a nested scope leaves the outer one still marked.
SynchronousCommandScope::SynchronousCommandScope() : outer_(t_in_synchronous_command) {
  t_in_synchronous_command = true;
}

SynchronousCommandScope::~SynchronousCommandScope() { t_in_synchronous_command = outer_; }

bool in_synchronous_command() { return t_in_synchronous_command; }

void note_task_lock_in_synchronous_command() {
  ++g_takes;
  observability::log::error("quorvel::state",
                            "A synchronous command took a task lock on the main thread; it must run on the blocking pool",
                            {});
}

std::uint64_t task_locks_taken_in_synchronous_commands() { return g_takes.load(); }

}  // namespace quorvel::state
