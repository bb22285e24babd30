/*
 * Takes flock locks on files whose descriptors are owned by move-only LockFile objects, so a lock
 * lasts as long as the object that carries it. The state-file functions run the same steps in
 * order: make the `.locks` folder, open the file, then lock it. A failure at any step returns
 * early, and the LockFile's destructor closes what was opened.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "observability/log.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::platform {

// The source is left at -1; otherwise its destructor would close the descriptor and drop the lock
// just handed over.
LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The target's own descriptor goes first, which also releases a lock held through it.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { close(); }

void LockFile::close() {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (fd_ >= 0) ::close(fd_);
  // With -1 in place, a second close, such as the destructor's after an explicit one, does
  // nothing.
  fd_ = -1;
}

struct LockFileAccess {
  static int fd(const LockFile& f) { return f.fd_; }
};

Result<LockFile> open_lock_file(const std::filesystem::path& path) {
  // A lock file is ours alone: one committed as a link (under .quorvel/, say) must not make us
  // create or open a file elsewhere. O_NOFOLLOW covers only the file itself; a linked `.quorvel`
  // or `.locks` above it is refused by the check.
  QV_TRY(util::check_quorvel_write(path));
  // The file is opened before it is locked, so O_TRUNC here would wipe the current holder's note.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(util::os_error(errno));
  return LockFile(fd);
}

Status replace_lock_file_text(LockFile& file, std::string_view text) {
  const int fd = LockFileAccess::fd(file);
  // Emptied first so that a shorter text leaves no tail of the old one; a failure after this point
  // leaves the file empty or partly written.
  if (::ftruncate(fd, 0) != 0) return fail(util::os_error(errno));
  for (std::size_t done = 0; done < text.size();) {
    // A write may be short: if 4 of 10 bytes go out, the next round writes 6 at offset 4.
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(util::os_error(errno));
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

TryLockOutcome try_lock_exclusive(LockFile& file) {
  if (::flock(LockFileAccess::fd(file), LOCK_EX | LOCK_NB) == 0) return {TryLockResult::Locked, {}};
  const int e = errno;
  if (e == EWOULDBLOCK) return {TryLockResult::Held, {}};
  if (e == EINTR) return {TryLockResult::Interrupted, {}};
  return {TryLockResult::Failed, util::os_error(e)};
}

Status lock_exclusive(LockFile& file) {
  for (;;) {
    if (::flock(LockFileAccess::fd(file), LOCK_EX) == 0) return ok();
    if (errno != EINTR) return fail(util::os_error(errno));
  }
}

Result<LockFile> lock_state_file(const std::filesystem::path& quorvel_dir, std::string_view name) {
  const std::filesystem::path path = quorvel_dir / ".locks" / std::string(name);
  QV_TRY(util::create_dirs_below(quorvel_dir, path.parent_path()));
  QV_TRY_ASSIGN(LockFile file, open_lock_file(path));
  QV_TRY(lock_exclusive(file));
  return file;
}

std::optional<LockFile> lock_state_file_or_warn(const std::filesystem::path& quorvel_dir, std::string_view name,
                                                std::string_view log_target, std::string_view unguarded) {
  auto file = lock_state_file(quorvel_dir, name);
  if (file) return std::move(*file);
  observability::log::warn(log_target, "Lock file unavailable; " + std::string(unguarded) + " without it",
                           {{"lock", std::string(name)}, {"error", file.error()}});
  return std::nullopt;
}

Result<std::optional<LockFile>> try_lock_state_file(const std::filesystem::path& quorvel_dir, std::string_view name) {
  const std::filesystem::path path = quorvel_dir / ".locks" / std::string(name);
  QV_TRY(util::create_dirs_below(quorvel_dir, path.parent_path()));
  QV_TRY_ASSIGN(LockFile file, open_lock_file(path));
  // Only an interrupted attempt loops. Held is a success with an empty optional, so callers must
  // check both the result and the optional.
  for (;;) {
    TryLockOutcome tried = try_lock_exclusive(file);
    if (tried.result == TryLockResult::Locked) return std::optional<LockFile>(std::move(file));
    if (tried.result == TryLockResult::Held) return std::optional<LockFile>();
    if (tried.result == TryLockResult::Failed) return fail(tried.error);
  }
}

}  // namespace quorvel::platform
