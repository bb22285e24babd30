/*
 * Asks the system for the user's home directory, the running program's path and the descriptor
 * limit, and turns a failed lookup into an empty optional. The functions are independent; only the
 * program path is kept between calls.
 */
#include "platform/self_info.hpp"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>

namespace quorvel::platform {

std::optional<std::filesystem::path> account_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a zero result with `found` null, so both are tested. The strings
  // of `entry` lie in `buf`, which must outlive their use.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  std::filesystem::path home(found->pw_dir);
  if (!home.is_absolute() || home == "/") return std::nullopt;
  return home;
}

std::optional<std::filesystem::path> current_executable() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> path;
  std::call_once(once, [] {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The once flag counts as done here too, so a failed first read is final: later calls return
    // none.
    if (ec) return;
    // A file replaced since the start is reported with this suffix; the name is still the one
    // to run and to replace.
    std::string text = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    path = std::filesystem::path(text);
  });
  return path;
}

std::optional<std::size_t> open_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quorvel::platform
