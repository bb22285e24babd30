#include "agents/stall_watch.hpp"

#include <algorithm>
#include <mutex>

#include "observability/log.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace {

constexpr std::size_t kErrorTextChars = 400;
// The error texts remembered; past this those no longer on the screen are forgotten.
constexpr std::size_t kAnsweredLimit = 256;

// The text with each run of blanks folded into one.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

std::size_t columns_before(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The error line that starts in `row`, if the row carries the marker: the row from the marker on,
// then each row below that goes on from the marker's (indented) column, or that the row wrapped
// into.
std::optional<std::string> error_line_at(const ScreenGrid& screen, int row) {
  std::string text = screen.row_text(row);
  // Cheap test first: most rows are the agent's ordinary output.
  if (text.find("Error") == std::string::npos) return std::nullopt;
  const std::size_t at = text.find(kAgentErrorMarker);
  if (at == std::string::npos) return std::nullopt;
  const int column = static_cast<int>(columns_before(std::string_view(text).substr(0, at)));
  std::string line = text.substr(at);
  for (int next = row + 1; next < screen.rows() && line.size() < kErrorTextChars; ++next) {
    const bool wrapped = screen.wrapped(next - 1);
    // A row at the left edge goes on only by wrapping: an unindented error shows no continuation.
    if (!wrapped && (column == 0 || screen.first_column(next) != column)) break;
    std::string more = screen.row_text(next);
    if (more.find(kAgentErrorMarker) != std::string::npos) break;
    line += wrapped ? more : " " + more;
  }
  return util::lossy_utf8(util::first_chars(util::trim(folded(line)), kErrorTextChars));
}

}  // namespace

StallWatch::StallWatch(int rows, int cols) : screen_(rows, cols) {}

void StallWatch::feed(std::string_view chunk) {
  if (chunk.empty()) return;
  screen_.feed(chunk);
}

std::optional<std::string> StallWatch::judge() {
  std::map<std::string, std::size_t> shown;
  for (int row = 0; row < screen_.rows(); ++row)
    if (auto error = error_line_at(screen_, row)) ++shown[std::move(*error)];
  std::optional<std::string> found;
  for (auto& [text, count] : shown) {
    auto& answered = answered_[text];
    if (count <= answered) continue;
    answered = count;
    if (!found) found = text;
  }
  // A text still on the screen must stay remembered, or its next judgement would answer it again.
  if (answered_.size() > kAnsweredLimit)
    std::erase_if(answered_, [&](const auto& entry) { return !shown.contains(entry.first); });
  return found;
}

struct StallMonitor::Shared {
  Shared(std::chrono::milliseconds q, std::function<void(std::string)> r) : quiet(q), report(std::move(r)) {}

  const std::chrono::milliseconds quiet;
  const std::function<void(std::string)> report;
  std::mutex lock;
  StallWatch watch{24, 80};
  std::chrono::steady_clock::time_point last_output;
  bool judging = false;  // a judgement is due
  bool ended = false;
};

namespace {

// Judges the screen once no output has come for the quiet time; sooner output puts it off.
void judge_when_quiet(const std::shared_ptr<StallMonitor::Shared>& shared, std::chrono::milliseconds delay) {
  platform::Runtime::global().run_after(delay, [shared] {
    std::optional<std::string> error;
    {
      std::lock_guard lk(shared->lock);
      if (shared->ended) {
        shared->judging = false;
        return;
      }
      const auto quiet_for = std::chrono::steady_clock::now() - shared->last_output;
      if (quiet_for < shared->quiet) {
        judge_when_quiet(shared, std::chrono::ceil<std::chrono::milliseconds>(shared->quiet - quiet_for));
        return;
      }
      shared->judging = false;
      error = shared->watch.judge();
    }
    if (error) shared->report(std::move(*error));
  });
}

}  // namespace

StallMonitor::StallMonitor(std::chrono::milliseconds quiet, std::function<void(std::string)> report)
    : shared_(std::make_shared<Shared>(quiet, std::move(report))) {}

StallMonitor::~StallMonitor() {
  std::lock_guard lk(shared_->lock);
  shared_->ended = true;
}

void StallMonitor::feed(std::string_view chunk, int rows, int cols) {
  std::lock_guard lk(shared_->lock);
  shared_->watch.resize(rows, cols);
  shared_->watch.feed(chunk);
  shared_->last_output = std::chrono::steady_clock::now();
  if (shared_->judging) return;
  shared_->judging = true;
  judge_when_quiet(shared_, shared_->quiet);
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
  // The session keeps the stall too, for a page that loads while the agent waits.
  {
    auto registry = state.pty_manager.lock();
    if (!registry.poisoned())
      if (auto found = registry->sessions.find(session_id); found != registry->sessions.end())
        found->second.stall_error = error;
  }
  {
    std::unique_lock lk(*state.task_lock(task_id));
    auto record = tasks::read_state_json(dir);
    if (!record) return;
    if (!record->events.empty() && is_stall_of(record->events.back(), session_id)) return;
    const std::string now = tasks::now_timestamp();
    record->updated_at = now;
    record->events.push_back(
        {{"type", "agent_stalled"}, {"timestamp", now}, {"session_id", session_id}, {"stage", stage}, {"error", error}});
    // A record that cannot take the stall (a full disk, say) does not keep it from the page: the
    // agent waits all the same, and the builder is the one who can answer it.
    if (auto written = tasks::write_state_json(dir, *record); !written)
      observability::log::warn("quorvel::pty", "Failed to record the agent's stall", {{"error", written.error()}});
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
