#pragma once

// Recognising an agent that has stopped on a model failure. When the model API keeps failing, the
// agent CLI retries for a while, then prints its own error line ("API Error: ...") and waits for
// input: its process runs on, so nothing but that line tells the builder the agent is stuck.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::agents {

// The agent CLI's error line, as it prints it.
inline constexpr std::string_view kAgentErrorMarker = "API Error:";

// Fed the terminal output in the order it arrives; answers each row that carries the error marker
// once the row is done, from the marker on, as plain text (white space folded), trimmed and cut to
// a few hundred bytes. The CLI redraws its screen in place: a row ends at a line feed, a carriage
// return or a cursor move to another row, and a move along the row stands for the blanks it skips.
// Only the row being drawn is kept (bounded), with an escape sequence split across reads.
class StallWatch {
 public:
  std::optional<std::string> feed(std::string_view chunk);

 private:
  enum class Mode { Text, Escape, Control, String, StringEscape, Charset };

  void put_text(std::string_view text);
  void move_to(std::size_t column);
  void end_row(std::size_t next_column, std::optional<std::string>& found);
  void control(char final, std::optional<std::string>& found);

  Mode mode_ = Mode::Text;
  std::string row_;              // what the row shows from row_start_ on
  std::size_t row_start_ = 0;    // the column the row's text starts in
  std::size_t column_ = 0;       // the cursor's column
  std::string params_;           // the parameters of the control sequence being read
};

// Records the stall of a stage agent in the task's state.json as {"type": "agent_stalled",
// "timestamp", "session_id", "stage", "error"} (not again while such a record of the session is
// the newest event: the CLI redraws its screen) and tells the page "quorvel:agent-stalled" with
// {taskId, sessionId, stage, error}. Runs on the blocking pool, so the session's reader never
// waits for the task's lock.
void report_agent_stall(std::shared_ptr<platform::shell::AppHandle> app, std::string task_id, std::string session_id,
                        std::string stage, std::string error);

}  // namespace quorvel::agents
