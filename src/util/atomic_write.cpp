#include "util/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/ulid.hpp"

namespace quorvel::util {
namespace {

std::mutex g_observer_mutex;
std::function<void(const std::filesystem::path&)> g_flush_observer;

void observe_flush(const std::filesystem::path& path) {
  std::lock_guard lock(g_observer_mutex);
  if (g_flush_observer) g_flush_observer(path);
}

std::expected<void, AtomicWriteError> temp_failure(const std::filesystem::path& temp, int fd, int e) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return std::unexpected(AtomicWriteError{AtomicWriteStage::Temp, os_error(e), temp});
}

// Flushes an open file to stable storage.
int flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes a directory, so that a rename inside it is on stable storage too. A file system that
// cannot flush directories is not an error: the file is in place either way.
void flush_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (flush(fd) == 0) observe_flush(dir);
  ::close(fd);
}

// Writes everything the temporary is to hold: 0 once done, else the error number.
using FillTemp = std::function<int(int fd)>;

int write_all(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

std::expected<void, AtomicWriteError> write_through_temp(const std::filesystem::path& target, const FillTemp& fill,
                                                         const AtomicWriteOptions& options) {
  const std::filesystem::path dir = target.parent_path();
  const std::string name =
      options.temp_name.empty() ? atomic_write_temp_name(target.filename().string()) : options.temp_name;
  const std::filesystem::path temp = dir.empty() ? std::filesystem::path(name) : dir / name;

  if (Status inside = check_quorvel_write(target); !inside)
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Temp, inside.error(), temp});

  // O_NOFOLLOW: a planted link at the temporary's name must not redirect the write.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.mode);
  if (fd < 0) {
    const int e = errno;
    // Nothing of ours is there to remove unless the name existed and was opened before.
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Temp, os_error(e), temp});
  }

  // The replacement keeps the permissions of the file it replaces, as an in-place rewrite would,
  // except that a private mode (no group or other bits) always makes the result private.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode_t perms = existing.st_mode & 07777;
    if ((options.mode & 077) == 0) perms &= ~static_cast<mode_t>(077);
    if (::fchmod(fd, perms) != 0) return temp_failure(temp, fd, errno);
  }

  if (const int e = fill(fd); e != 0) return temp_failure(temp, fd, e);
  // The new content is on stable storage before it replaces the old.
  if (options.durable) {
    if (const int e = flush(fd); e != 0) return temp_failure(temp, fd, e);
    observe_flush(temp);
  }
  if (::close(fd) != 0 && errno != EINTR) return temp_failure(temp, -1, errno);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    if (!options.keep_temp_on_rename_failure) ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Rename, os_error(e), temp});
  }
  if (options.durable) flush_directory(dir);
  return {};
}

}  // namespace

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                   const AtomicWriteOptions& options) {
  return write_through_temp(target, [data](int fd) { return write_all(fd, data); }, options);
}

std::expected<void, AtomicWriteError> atomic_copy_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       const AtomicWriteOptions& options) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int e = errno;
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Temp, os_error(e), {}});
  }
  auto copied = write_through_temp(
      target,
      [in](int fd) {
        std::string buffer(1 << 20, '\0');
        for (;;) {
          const ssize_t n = ::read(in, buffer.data(), buffer.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          if (n == 0) return 0;
          if (const int e = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); e != 0)
            return e;
        }
      },
      options);
  ::close(in);
  return copied;
}

Status atomic_write_text(const std::filesystem::path& target, std::string_view data, int mode) {
  AtomicWriteOptions options;
  options.mode = mode;
  auto r = atomic_write(target, data, options);
  if (!r) return fail(r.error().cause);
  return ok();
}

std::string atomic_write_temp_name(std::string_view file_name) {
  return "." + std::string(file_name) + "." + new_ulid() + ".tmp";
}

bool is_atomic_write_temp_name(std::string_view file_name) {
  // "." + a name of at least one byte + "." + 26 ULID characters + ".tmp"
  constexpr std::size_t kTail = 1 + 26 + 4;
  if (file_name.size() < 1 + 1 + kTail || file_name.front() != '.' || !file_name.ends_with(".tmp")) return false;
  const std::string_view ulid = file_name.substr(file_name.size() - kTail + 1, 26);
  return file_name[file_name.size() - kTail] == '.' && is_ulid(ulid);
}

void set_atomic_write_flush_observer(std::function<void(const std::filesystem::path&)> observer) {
  std::lock_guard lock(g_observer_mutex);
  g_flush_observer = std::move(observer);
}

}  // namespace quorvel::util
