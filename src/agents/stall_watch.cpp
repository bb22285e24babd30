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

// A row longer than this is not the CLI's error line being drawn: its start is dropped.
constexpr std::size_t kLineLimit = 16 * 1024;
constexpr std::size_t kErrorTextChars = 400;
constexpr std::size_t kParamsLimit = 32;
// A move further right than this is taken as this far: no row is padded without bound.
constexpr std::size_t kColumnLimit = 1024;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t columns_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The row's text with each run of blanks folded into one.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> error_in(std::string_view row) {
  // Cheap test first: most rows are the agent's ordinary output.
  if (row.find("Error") == std::string_view::npos) return std::nullopt;
  const std::string text = folded(row);
  const std::size_t at = text.find(kAgentErrorMarker);
  if (at == std::string::npos) return std::nullopt;
  return util::lossy_utf8(util::first_chars(util::trim(std::string_view(text).substr(at)), kErrorTextChars));
}

// The index-th number of a control sequence's parameters; `fallback` where it is absent or 0.
std::size_t param(std::string_view params, std::size_t index, std::size_t fallback) {
  for (; index > 0; --index) {
    const std::size_t semi = params.find(';');
    if (semi == std::string_view::npos) return fallback;
    params.remove_prefix(semi + 1);
  }
  std::size_t value = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), kColumnLimit + 1);
  }
  return value == 0 ? fallback : value;
}

}  // namespace

void StallWatch::put_text(std::string_view text) {
  row_.append(text);
  column_ += columns_of(text);
  if (row_.size() > kLineLimit) {
    row_.erase(0, row_.size() - kLineLimit);
    row_start_ = column_ - columns_of(row_);
  }
}

void StallWatch::move_to(std::size_t column) {
  column = std::min(column, kColumnLimit);
  if (column >= column_) {
    // The cells skipped are blanks as far as this row's text goes (the CLI moves over unchanged
    // blanks instead of drawing them).
    put_text(std::string(column - column_, ' '));
  } else if (column <= row_start_) {
    row_.clear();
    row_start_ = column;
  } else {
    // Back along the row: what is drawn next replaces what stood there, so the row is cut.
    std::size_t keep = column - row_start_, at = 0;
    while (at < row_.size() && (keep > 0 || is_continuation(row_[at]))) {
      if (!is_continuation(row_[at])) --keep;
      ++at;
    }
    while (at < row_.size() && is_continuation(row_[at])) ++at;
    row_.resize(at);
  }
  column_ = column;
}

void StallWatch::end_row(std::size_t next_column, std::optional<std::string>& found) {
  if (auto error = error_in(row_)) found = std::move(error);
  row_.clear();
  column_ = row_start_ = std::min(next_column, kColumnLimit);
}

void StallWatch::control(char final, std::optional<std::string>& found) {
  // Private modes ("?25l" and the like) move nothing.
  if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '<' || params_[0] == '=')) return;
  switch (final) {
    case 'G':
    case '`':
      move_to(param(params_, 0, 1) - 1);
      break;
    case 'C':
    case 'a':
      move_to(column_ + param(params_, 0, 1));
      break;
    case 'D': {
      const std::size_t back = param(params_, 0, 1);
      move_to(back >= column_ ? 0 : column_ - back);
      break;
    }
    case 'A':
    case 'B':
    case 'd':
    case 'e':
      end_row(column_, found);
      break;
    case 'E':
    case 'F':
      end_row(0, found);
      break;
    case 'H':
    case 'f':
      end_row(param(params_, 1, 1) - 1, found);
      break;
    default:
      break;  // colours, erasing, modes: the row's text stays as drawn
  }
}

std::optional<std::string> StallWatch::feed(std::string_view chunk) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < chunk.size()) {
    const char c = chunk[i];
    switch (mode_) {
      case Mode::Text: {
        // Printable text in one run: most output is text.
        std::size_t end = i;
        while (end < chunk.size() && static_cast<unsigned char>(chunk[end]) >= 0x20 && chunk[end] != '\x7f') ++end;
        if (end > i) {
          put_text(chunk.substr(i, end - i));
          i = end;
          continue;
        }
        ++i;
        if (c == '\x1b') mode_ = Mode::Escape;
        else if (c == '\r') end_row(0, found);
        else if (c == '\n' || c == '\v' || c == '\f') end_row(column_, found);
        else if (c == '\t') move_to((column_ / 8 + 1) * 8);
        else if (c == '\b' && column_ > 0) move_to(column_ - 1);
        break;
      }
      case Mode::Escape:
        ++i;
        mode_ = Mode::Text;
        if (c == '[') {
          params_.clear();
          mode_ = Mode::Control;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          mode_ = Mode::String;
        } else if (c == '(' || c == ')' || c == '*' || c == '+') {
          mode_ = Mode::Charset;
        } else if (c == 'E') {
          end_row(0, found);
        } else if (c == 'D' || c == 'M' || c == '8') {
          end_row(column_, found);
        }
        break;
      case Mode::Control:
        ++i;
        if (c >= 0x40 && c <= 0x7e) {
          mode_ = Mode::Text;
          control(c, found);
        } else if (c >= 0x30 && c <= 0x3f) {
          if (params_.size() < kParamsLimit) params_.push_back(c);
        } else if (c == '\x1b') {
          mode_ = Mode::Escape;
        }
        break;
      case Mode::String:  // up to BEL or ESC "\"
        ++i;
        if (c == '\x07') mode_ = Mode::Text;
        else if (c == '\x1b') mode_ = Mode::StringEscape;
        break;
      case Mode::StringEscape:
        if (c == '\\') ++i;
        mode_ = c == '\\' ? Mode::Text : Mode::Escape;
        break;
      case Mode::Charset:  // one character names the set
        ++i;
        mode_ = Mode::Text;
        break;
    }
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
