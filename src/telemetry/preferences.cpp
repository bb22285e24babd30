/*
 * Loads and saves the per-user telemetry choices as a small YAML mapping. Loading falls back to
 * the defaults on any failure, while saving reports its errors to the caller. The sharing choice
 * is not part of what callers pass to save, so saving reads it back from the file first.
 */
#include "telemetry/preferences.hpp"

#include <optional>
#include <system_error>

#include "telemetry/user_files.hpp"
#include "util/file_text.hpp"
#include "util/yaml.hpp"

namespace quorvel::telemetry::preferences {

namespace fs = std::filesystem;
namespace yaml = util::yaml;

Stored load(const fs::path& home_dir) {
  auto text = util::read_text_file(home_dir / kFileName);
  if (!text) return {};
  auto root = yaml::parse(*text);
  if (!root) return {};
  // Optionals keep an absent key apart from an explicit false, so only keys that were present
  // override a default.
  std::optional<std::string> mode;
  std::optional<bool> session_recording, share_usage;
  auto read = yaml::read_mapping(*root, "struct Preferences",
                                 {yaml::optional_field("mode", mode),
                                  yaml::optional_field("session_recording", session_recording),
                                  yaml::optional_field("share_usage", share_usage)});
  // Values reach the result only after the whole mapping has been read, so a bad one never leaves
  // a half-filled mix.
  if (!read) return {};
  Stored s;
  if (mode) s.preferences.mode = *mode;
  if (session_recording) s.preferences.session_recording = *session_recording;
  if (share_usage) s.share_usage = *share_usage;
  return s;
}

Status save(const Preferences& preferences, const fs::path& home_dir) {
  std::error_code ec;
  fs::create_directories(home_dir, ec);
  if (ec) return fail("Failed to create " + home_dir.string() + ": " + util::os_error(ec));
  auto saved = with_user_files_lock(home_dir, [&]() -> Status {
    // Read under the same lock as the write, so a choice stored by another window just before is
    // carried over.
    const bool share_usage = load(home_dir).share_usage;
    yaml::Value doc = yaml::Value::mapping();
    doc.set("mode", yaml::Value::from_string(preferences.mode));
    doc.set("session_recording", yaml::Value::from_bool(preferences.session_recording));
    doc.set("share_usage", yaml::Value::from_bool(share_usage));
    return write_user_file(home_dir, kFileName, yaml::emit(doc));
  });
  if (!saved) return fail("Failed to write preferences.yaml: " + saved.error());
  return ok();
}

}  // namespace quorvel::telemetry::preferences
