#pragma once

// Recognising an agent that has stopped on a model failure. When the model API keeps failing, the
// agent CLI retries for a while, then prints its own error line ("API Error: ...") and waits for
// input: its process runs on, so nothing but that line tells the builder the agent is stuck.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/screen_grid.hpp"
#include "platform/shell/app_handle_fwd.hpp"

namespace quorvel::agents {

// The agent CLI's error line, as it prints it.
inline constexpr std::string_view kAgentErrorMarker = "API Error:";

// Judges the agent's screen as the builder sees it: the terminal output is replayed on a screen
// grid of the terminal's size, and at a quiet moment (the CLI has finished drawing) the rows that
// carry the error marker are read, each with the rows that continue it (the CLI breaks a long
// error into indented rows), as plain text (white space folded), trimmed and cut to a few hundred
// bytes. The CLI redraws, reflows and scrolls its screen, so one error line comes again and again,
// in other rows: a stall is new when a text is on the screen more times at once than it has been
// answered before. (An error line that has scrolled away and comes back, as the builder scrolls
// the conversation, is thus not new; a second stall with the same text is seen while the first is
// still on the screen.)
class StallWatch {
 public:
  StallWatch(int rows, int cols);

  // The terminal's size, from the next output on.
  void resize(int rows, int cols) { screen_.resize(rows, cols); }
  void feed(std::string_view chunk);
  // Called when no output has come for a moment: the error of a new stall, if there is one.
  std::optional<std::string> judge();

 private:
  ScreenGrid screen_;
  // How many times at once each error text was on the screen when last answered.
  std::map<std::string, std::size_t> answered_;
};

// A stage agent's terminal watched for stalls from its reader thread: each read is replayed on
// the screen at once, and the screen is judged on the task threads once the terminal has been
// quiet for `quiet` (the CLI has finished drawing), so a redraw caught halfway is never read. A
// new stall goes to `report`. Nothing is judged after the monitor is gone.
class StallMonitor {
 public:
  StallMonitor(std::chrono::milliseconds quiet, std::function<void(std::string error)> report);
  ~StallMonitor();
  StallMonitor(const StallMonitor&) = delete;
  StallMonitor& operator=(const StallMonitor&) = delete;

  // Output drawn for a terminal of the given size.
  void feed(std::string_view chunk, int rows, int cols);

  struct Shared;  // what the reader and the timer share

 private:
  std::shared_ptr<Shared> shared_;
};

// Records the stall of a stage agent in the task's state.json as {"type": "agent_stalled",
// "timestamp", "session_id", "stage", "error"} (not again while such a record of the session is
// the newest event: the CLI redraws its screen) and tells the page "quorvel:agent-stalled" with
// {taskId, sessionId, stage, error}. Runs on the blocking pool, so the session's reader never
// waits for the task's lock.
void report_agent_stall(std::shared_ptr<platform::shell::AppHandle> app, std::string task_id, std::string session_id,
                        std::string stage, std::string error);

}  // namespace quorvel::agents
