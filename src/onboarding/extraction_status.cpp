/*
 * Turns an extraction run's record into JSON and back, and tells whether an agent's output file is
 * still the generated default. Reading is forgiving: a missing, malformed or wrongly typed record
 * comes back as a fresh not_started one, while a failed write is returned to the caller. The two
 * default checks differ only in file and marker and share one scan of the file's head.
 */
#include "onboarding/extraction_status.hpp"

#include <string_view>

#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"

namespace quorvel::onboarding {

namespace fs = std::filesystem;

namespace {

// The ordered JSON type keeps insertion order, so the order of these calls is the key order in the
// output.
void put(nlohmann::ordered_json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// A marker in one of the first three lines of a file; an unreadable file counts as still the
// default.
bool default_marker_in_head(const fs::path& file, std::string_view marker) {
  auto text = util::read_text_file(file);
  if (!text) return true;
  std::string_view rest = *text;
  for (int line = 0; line < 3; ++line) {
    auto nl = rest.find('\n');
    // Without a further newline the count is npos and substr takes the whole remainder, so an
    // unterminated last line is still searched before the loop ends.
    std::string_view head = rest.substr(0, nl);
    if (head.find(marker) != std::string_view::npos) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

}  // namespace

nlohmann::ordered_json ExtractionStatus::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status;
  put(out, "startedAt", started_at);
  put(out, "completedAt", completed_at);
  put(out, "error", error);
  put(out, "sessionId", session_id);
  return out;
}

nlohmann::ordered_json status_changed_payload(const ExtractionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status.status;
  put(out, "error", status.error);
  put(out, "sessionId", status.session_id);
  return out;
}

std::string now_iso8601() { return tasks::now_timestamp(); }

ExtractionStatus read_status_file(const fs::path& file) {
  auto text = util::read_text_file(file);
  if (!text) return {};
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next test covers bad syntax too.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return {};
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_string()) return {};
  ExtractionStatus out;
  out.status = status->get<std::string>();
  for (auto [key, field] : {std::pair{"startedAt", &out.started_at}, std::pair{"completedAt", &out.completed_at},
                            std::pair{"error", &out.error}, std::pair{"sessionId", &out.session_id}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    // A wrongly typed key drops the whole record, including fields already copied into `out`.
    if (!it->is_string()) return {};
    *field = it->get<std::string>();
  }
  return out;
}

Status write_status_file(const fs::path& file, const ExtractionStatus& status) {
  return util::atomic_write_text(file, status.to_json().dump(2));
}

bool is_default_profile(const fs::path& quorvel_dir) {
  return default_marker_in_head(quorvel_dir / "project.md", "> This is a default project profile.");
}

bool is_default_template(const fs::path& quorvel_dir) {
  return default_marker_in_head(quorvel_dir / "design-system" / "design-system.md", "> This is a default template.");
}

}  // namespace quorvel::onboarding
