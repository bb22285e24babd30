#include "agents/stall_watch.hpp"

#include <mutex>

#include "observability/log.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"
#include "util/terminal_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace {

// A line longer than this is not the CLI's error line being assembled: its start is dropped.
constexpr std::size_t kLineLimit = 16 * 1024;
constexpr std::size_t kErrorTextChars = 400;

std::optional<std::string> error_in(std::string_view raw_line) {
  // Cheap test first: most lines are the agent's ordinary output.
  if (raw_line.find("Error") == std::string_view::npos) return std::nullopt;
  const std::string text = util::strip_terminal_sequences(raw_line);
  const std::size_t at = text.find(kAgentErrorMarker);
  if (at == std::string::npos) return std::nullopt;
  return util::lossy_utf8(util::first_chars(util::trim(std::string_view(text).substr(at)), kErrorTextChars));
}

}  // namespace

std::optional<std::string> StallWatch::feed(std::string_view chunk) {
  std::optional<std::string> found;
  while (!chunk.empty()) {
    // A carriage return ends a line too: the agent CLI draws its screen with cursor moves and
    // returns, and writes no line feed at all.
    const std::size_t nl = chunk.find_first_of("\r\n");
    if (nl == std::string_view::npos) {
      line_.append(chunk);
      if (line_.size() > kLineLimit) line_.erase(0, line_.size() - kLineLimit);
      break;
    }
    line_.append(chunk.substr(0, nl));
    if (auto error = error_in(line_)) found = std::move(error);
    line_.clear();
    chunk.remove_prefix(nl + 1);
  }
  return found;
}

namespace {

bool is_stall_of(const nlohmann::json& event, const std::string& session_id) {
  if (!event.is_object()) return false;
  return event.value("type", "") == "agent_stalled" && event.value("session_id", "") == session_id;
}

void record_stall(platform::shell::AppHandle& app, const std::string& task_id, const std::string& session_id,
                  const std::string& stage, const std::string& error) {
  state::AppState& state = app.state();
  if (!tasks::validate_task_id(task_id)) return;
  auto tasks_path = state.get_tasks_path();
  if (!tasks_path) return;
  const auto dir = *tasks_path / task_id;
  {
    std::unique_lock lk(*state.task_lock(task_id));
    auto record = tasks::read_state_json(dir);
    if (!record) return;
    if (!record->events.empty() && is_stall_of(record->events.back(), session_id)) return;
    const std::string now = tasks::now_timestamp();
    record->updated_at = now;
    record->events.push_back(
        {{"type", "agent_stalled"}, {"timestamp", now}, {"session_id", session_id}, {"stage", stage}, {"error", error}});
    if (auto written = tasks::write_state_json(dir, *record); !written) {
      observability::log::warn("quorvel::pty", "Failed to record the agent's stall", {{"error", written.error()}});
      return;
    }
  }
  (void)app.emit("quorvel:agent-stalled",
                 nlohmann::json{{"taskId", task_id}, {"sessionId", session_id}, {"stage", stage}, {"error", error}});
}

}  // namespace

void report_agent_stall(std::shared_ptr<platform::shell::AppHandle> app, std::string task_id, std::string session_id,
                        std::string stage, std::string error) {
  platform::Runtime::global().post_blocking([app = std::move(app), task_id = std::move(task_id),
                                             session_id = std::move(session_id), stage = std::move(stage),
                                             error = std::move(error)] {
    record_stall(*app, task_id, session_id, stage, error);
  });
}

}  // namespace quorvel::agents
