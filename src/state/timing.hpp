#pragma once

// The clock and waits of agent sessions, injectable so tests run in milliseconds: the delay of
// an abort's SIGKILL, the watchdog's tick and grace, the retry back-off unit, the approval
// request's wait, the Unix-seconds clock of the activity stamp and the steady clock the time
// limits are counted on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel::state {

struct Timing {
  std::chrono::milliseconds abort_kill_delay{2000};   // SIGTERM .. SIGKILL of an abort
  std::chrono::milliseconds watchdog_tick{1000};      // between two checks of the limits
  std::uint32_t watchdog_grace_ticks = 5;             // SIGTERM .. SIGKILL of a fired limit
  std::chrono::milliseconds retry_backoff_unit{1000}; // back-off = min(2^(attempt+1), 8) units
  std::chrono::milliseconds exit_grace{1500};         // at exit: SIGTERM .. SIGKILL, synchronous
  std::chrono::milliseconds exit_reader_wait{1000};   // at exit: how long the readers may take to finish
  // How long an agent's approval request waits for the builder. Nothing in the window answers
  // one today, so a longer wait would only hold the agent up; and the agent CLI gives up on a tool
  // call itself after 60 s with a bare "The operation timed out.", so the answer that says what to
  // do must come before that. The tool's description says it.
  std::chrono::milliseconds approval_wait{45000};
  std::function<std::uint64_t()> unix_seconds;        // none: the system clock
  std::function<std::chrono::steady_clock::time_point()> steady_now;  // none: the steady clock
};

// The timing in force (a snapshot: later changes do not reach a holder).
std::shared_ptr<const Timing> timing();
// Replaces it (tests); returns the previous one.
std::shared_ptr<const Timing> set_timing(Timing timing);

// Whole Unix seconds by the timing's clock (0 before 1970).
std::uint64_t now_unix_seconds();
// The steady clock by the timing's seam: what time limits are measured with, as the system clock
// can be set forwards or backwards while an agent runs.
std::chrono::steady_clock::time_point steady_now();

}  // namespace quorvel::state
