/*
 * Strips a message of control characters, wraps it in one bracketed paste and submits it with a
 * separate carriage return. write_feedback_to_task_session picks the session under the registry
 * lock and then types under the writer's lock through write_pty_feedback, which does the cleaning
 * itself, so callers pass raw text. Typing does not stamp the session's activity; that takes a
 * separate call to touch_session_activity.
 */
#include "agents/feedback.hpp"

#include <thread>

#include "state/app_state.hpp"
#include "state/pty_manager.hpp"
#include "state/timing.hpp"

namespace quorvel::agents {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Carriage return counts as removed, so "a\r\nb" is pasted as "a\nb".
bool is_removed_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

}  // namespace

std::string clean_pasted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    // Tested before the single-byte filter, which would drop only the ESC and leave "[201~" behind
    // as visible text. Both markers are six bytes long, so one length serves for either.
    if (rest.starts_with(kPasteStart) || rest.starts_with(kPasteEnd)) {
      i += kPasteStart.size();
      continue;
    }
    auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F) in their UTF-8 form: 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        i += 2;
        continue;
      }
    }
    if (!is_removed_control(c)) out.push_back(text[i]);
    ++i;
  }
  return out;
}

Status write_pty_feedback(platform::PtyWriter& writer, std::string_view message,
                          std::optional<std::chrono::milliseconds> pause) {
  std::string paste;
  paste.reserve(message.size() + kPasteStart.size() + kPasteEnd.size());
  paste.append(kPasteStart).append(clean_pasted_text(message)).append(kPasteEnd);
  if (auto w = writer.write_all(paste); !w) return w;
  if (auto f = writer.flush(); !f) return f;
  // The flush above comes first so that the pause falls between the paste and the Enter, not
  // before both.
  if (pause) std::this_thread::sleep_for(*pause);
  if (auto w = writer.write_all("\r"); !w) return w;
  return writer.flush();
}

Result<bool> write_feedback_to_task_session(state::AppState& state, const std::string& task_id,
                                            std::string_view message) {
  // The registry lock only selects the session: the typing, with its pause, holds the writer's
  // own lock, so other sessions can be started, listed and stopped meanwhile.
  state::SharedWriter writer;
  {
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
    auto id = registry->find_by_task_id(task_id);
    if (!id) return false;
    auto session = registry->get(*id);
    if (!session) return fail(session.error());
    writer = (*session)->writer;
  }
  if (!writer) return false;
  auto written = writer->with(state::kWriterLockName, [&](platform::PtyWriter& w) {
    return write_pty_feedback(w, message, kFeedbackPause);
  });
  // Two layers of failure: the outer result is the writer's lock, the inner one the write itself.
  if (!written) return fail(written.error());
  if (!*written) return fail("Failed to write feedback to PTY: " + written->error());
  return true;
}

// A poisoned lock gives false as well, the same answer as an unknown id.
bool touch_session_activity(state::AppState& state, const std::string& session_id) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return false;
  auto session = registry->get(session_id);
  if (!session) return false;
  (*session)->last_activity->store(state::now_unix_seconds());
  return true;
}

}  // namespace quorvel::agents
