#include "telemetry/preferences.hpp"

#include <system_error>

#include "telemetry/user_files.hpp"
#include "util/file_text.hpp"
#include "util/yaml.hpp"

namespace quorvel::telemetry::preferences {

namespace fs = std::filesystem;
namespace yaml = util::yaml;

Preferences Preferences::load(const fs::path& home_dir) {
  auto text = util::read_text_file(home_dir / kFileName);
  if (!text) return {};
  auto root = yaml::parse(*text);
  if (!root) return {};
  Preferences p;
  std::optional<std::string> mode;
  std::optional<bool> session_recording, share_usage;
  auto read = yaml::read_mapping(*root, "struct Preferences",
                                 {yaml::optional_field("mode", mode),
                                  yaml::optional_field("session_recording", session_recording),
                                  yaml::optional_field("share_usage", share_usage)});
  if (!read) return {};
  if (mode) p.mode = *mode;
  if (session_recording) p.session_recording = *session_recording;
  if (share_usage) p.share_usage = *share_usage;
  return p;
}

Status Preferences::save(const fs::path& home_dir) const {
  std::error_code ec;
  fs::create_directories(home_dir, ec);
  if (ec) return fail("Failed to create " + home_dir.string() + ": " + util::os_error(ec));
  yaml::Value doc = yaml::Value::mapping();
  doc.set("mode", yaml::Value::from_string(mode));
  doc.set("session_recording", yaml::Value::from_bool(session_recording));
  doc.set("share_usage", yaml::Value::from_bool(share_usage));
  std::string text = yaml::emit(doc);
  auto saved = with_user_files_lock(home_dir, [&]() -> Status { return write_user_file(home_dir, kFileName, text); });
  if (!saved) return fail("Failed to write preferences.yaml: " + saved.error());
  return ok();
}

}  // namespace quorvel::telemetry::preferences
