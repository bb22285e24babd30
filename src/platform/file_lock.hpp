#pragma once

// Advisory whole-file locks (flock) on a file opened for the purpose. A lock belongs to the open
// file, so two opens of one path exclude each other, within one process as across processes;
// closing the file releases the lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::platform {

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  bool is_open() const { return fd_ >= 0; }
  // Closes the file, which releases a lock held through it.
  void close();

 private:
  friend struct LockFileAccess;
  int fd_ = -1;
};

// Opens (creating with mode 0666 less the umask, never truncating, closed on exec) the file for
// reading and writing; a link in the file's place is refused, never followed. Error: the system's
// text, "No such file or directory (os error 2)", "Too many levels of symbolic links (os error 40)"
// for a link; for a file below a `.quorvel/` whose folder leads outside the project, nothing is
// created and the error is util::check_quorvel_write's.
Result<LockFile> open_lock_file(const std::filesystem::path& path);

// Replaces the open file's content with `text`, for a note of who holds the lock. Error: the
// system's text.
Status replace_lock_file_text(LockFile& file, std::string_view text);

enum class TryLockResult {
  Locked,       // this open file now holds the exclusive lock
  Held,         // another open file holds it (EWOULDBLOCK)
  Interrupted,  // a signal interrupted the attempt (EINTR)
  Failed,       // any other refusal, e.g. a file system without flock; see `error`
};

struct TryLockOutcome {
  TryLockResult result = TryLockResult::Failed;
  std::string error;  // the system's text, for Failed
};

// One non-blocking attempt at the exclusive lock.
TryLockOutcome try_lock_exclusive(LockFile& file);

// Waits for the exclusive lock (interruptions are retried). Error: the system's text.
Status lock_exclusive(LockFile& file);

// Waits for the exclusive lock on `<quorvel_dir>/.locks/<name>`, making the folder as needed. git
// leaves that folder out, so the lock is shared by this clone's windows only. A linked `.quorvel`,
// `.locks` or lock file is refused, never followed out of the project. Error: the refusal, or the
// system's text.
Result<LockFile> lock_state_file(const std::filesystem::path& quorvel_dir, std::string_view name);

// As lock_state_file, for a writer that goes on without the lock when its file cannot be used (no
// `.quorvel/`, a committed link in its place), as it did before there were locks: the lock, or none
// after a warning under `log_target` that names `unguarded`, what is written without it.
std::optional<LockFile> lock_state_file_or_warn(const std::filesystem::path& quorvel_dir, std::string_view name,
                                                std::string_view log_target, std::string_view unguarded);

// One attempt at the same lock, without waiting: the open file holding it, or none when another
// open file holds it. Error: the refusal, or the system's text.
Result<std::optional<LockFile>> try_lock_state_file(const std::filesystem::path& quorvel_dir, std::string_view name);

}  // namespace quorvel::platform
