/*
 * Finds the per-user directory, serializes work on its files across processes and replaces single
 * files in it.
 */
#include "telemetry/user_files.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/file_lock.hpp"
#include "platform/self_info.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::telemetry {

namespace fs = std::filesystem;

namespace {
// The lock has a file of its own because a data file is replaced whole on writing, and a lock held
// on the replaced file would not stop a process that opens the new one.
constexpr const char* kLockName = ".analytics.lock";
}

std::optional<fs::path> per_user_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home && util::is_valid_utf8(home) && fs::path(home).is_absolute()) return fs::path(home) / ".quorvel";
  if (auto account = platform::account_home_dir()) return *account / ".quorvel";
  return std::nullopt;
}

Status with_user_files_lock(const fs::path& home_dir, const std::function<Status()>& fn) {
  std::error_code ec;
  fs::create_directories(home_dir, ec);
  if (ec) return fail("Failed to lock " + home_dir.string() + ": " + util::os_error(ec));
  auto file = platform::open_lock_file(home_dir / kLockName);
  if (!file) return fail("Failed to lock " + home_dir.string() + ": " + file.error());
  if (auto locked = platform::lock_exclusive(*file); !locked)
    return fail("Failed to lock " + home_dir.string() + ": " + locked.error());
  // `file` must stay in scope until `fn` has returned, since the lock belongs to it.
  return fn();
}

// Takes no lock itself: a caller that changes existing content does its read and this write inside
// one `with_user_files_lock` call.
Status write_user_file(const fs::path& home_dir, std::string_view name, std::string_view text) {
  return util::atomic_write_text(home_dir / std::string(name), text, 0600);
}

}  // namespace quorvel::telemetry
