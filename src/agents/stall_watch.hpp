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

// Fed the terminal output in the order it arrives; answers each complete line (ended by a line
// feed or a carriage return) that carries the error marker, from the marker on, without terminal
// sequences, trimmed and cut to a few hundred bytes. Only the line being assembled is kept
// (bounded).
class StallWatch {
 public:
  std::optional<std::string> feed(std::string_view chunk);

 private:
  std::string line_;
};

// Records the stall of a stage agent in the task's state.json as {"type": "agent_stalled",
// "timestamp", "session_id", "stage", "error"} (not again while such a record of the session is
// the newest event: the CLI redraws its screen) and tells the page "quorvel:agent-stalled" with
// {taskId, sessionId, stage, error}. Runs on the blocking pool, so the session's reader never
// waits for the task's lock.
void report_agent_stall(std::shared_ptr<platform::shell::AppHandle> app, std::string task_id, std::string session_id,
                        std::string stage, std::string error);

}  // namespace quorvel::agents
