/*
 * Opens a pseudo-terminal pair, starts a program on its subordinate side and hands out handles to
 * the master side. The child launcher gets the terminal's path, not a descriptor. Readers and
 * writers own duplicated descriptors while PtyMaster shares the pair's own, so each handle stays
 * usable after the pair is gone, and the master side closes only with the last of them.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/process_detail.hpp"
#include "util/file_text.hpp"

namespace quorvel::platform {

namespace detail {

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// the second time perhaps after it was reused; sharing goes through shared_ptr.
struct PtyFd {
  explicit PtyFd(int f) : fd(f) {}
  ~PtyFd() {
    if (fd >= 0) ::close(fd);
  }
  PtyFd(const PtyFd&) = delete;
  PtyFd& operator=(const PtyFd&) = delete;
  int fd;
};

}  // namespace detail

namespace {

Result<std::shared_ptr<detail::PtyFd>> duplicate(const std::shared_ptr<detail::PtyFd>& fd) {
  if (!fd) return fail(util::os_error(EBADF));
  // Takes the lowest free number from 3 up, so the copy never lands on a standard stream, and
  // marks it close-on-exec so that started programs do not inherit the master.
  int copy = ::fcntl(fd->fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail(util::os_error(errno));
  return std::make_shared<detail::PtyFd>(copy);
}

}  // namespace

Result<std::size_t> PtyReader::read(std::span<char> buffer) {
  if (!fd_) return fail(util::os_error(EBADF));
  for (;;) {
    ssize_t n = ::read(fd_->fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Linux answers EIO once the last holder of the subordinate side has closed it: that is the
    // end of the output, not a failure.
    if (errno == EIO) return std::size_t{0};
    return fail(util::os_error(errno));
  }
}

// If 10 bytes are offered and 6 are taken, the next round offers the remaining 4. After an error,
// some of the bytes may already have been delivered.
Status PtyWriter::write_all(std::string_view bytes) {
  if (!fd_) return fail(util::os_error(EBADF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_->fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(util::os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Status PtyWriter::flush() {
  if (!fd_) return fail(util::os_error(EBADF));
  return ok();
}

Status PtyMaster::resize(TerminalSize size) {
  if (!fd_) return fail(util::os_error(EBADF));
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_->fd, TIOCSWINSZ, &ws) != 0) return fail(util::os_error(errno));
  return ok();
}

Result<TerminalSize> PtyMaster::size() const {
  if (!fd_) return fail(util::os_error(EBADF));
  winsize ws{};
  if (::ioctl(fd_->fd, TIOCGWINSZ, &ws) != 0) return fail(util::os_error(errno));
  return TerminalSize{ws.ws_row, ws.ws_col};
}

Result<PtyPair> PtyPair::open(TerminalSize size) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail(util::os_error(errno));
  PtyPair pair;
  pair.master_ = std::make_shared<detail::PtyFd>(master);
  // The subordinate side cannot be opened until it is unlocked. From here on `pair` owns both
  // descriptors, so a failing return closes them.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail(util::os_error(errno));
  char name[128];
  // The error comes from the return value here, not from errno.
  if (int rc = ::ptsname_r(master, name, sizeof name); rc != 0) return fail(util::os_error(rc));
  pair.subordinate_path_ = name;
  // Held open until the child has its own copy, so the master never sees a premature end.
  pair.subordinate_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.subordinate_ < 0) return fail(util::os_error(errno));
  // Set before any child exists, so the program finds the right size from its start.
  auto resized = pair.master().resize(size);
  if (!resized) return fail(resized.error());
  return pair;
}

PtyPair::PtyPair(PtyPair&& o) noexcept
    : master_(std::move(o.master_)),
      subordinate_(std::exchange(o.subordinate_, -1)),
      subordinate_path_(std::move(o.subordinate_path_)) {}

PtyPair& PtyPair::operator=(PtyPair&& o) noexcept {
  if (this != &o) {
    if (subordinate_ >= 0) ::close(subordinate_);
    master_ = std::move(o.master_);
    subordinate_ = std::exchange(o.subordinate_, -1);
    subordinate_path_ = std::move(o.subordinate_path_);
  }
  return *this;
}

PtyPair::~PtyPair() {
  if (subordinate_ >= 0) ::close(subordinate_);
}

Result<std::shared_ptr<ChildProcess>> PtyPair::spawn(const ProcessSpec& spec) {
  if (subordinate_ < 0) return fail(util::os_error(EBADF));
  auto pid = detail::spawn_on_terminal(spec, subordinate_path_);
  // A failed start leaves the subordinate side open, so spawn may be called again; after a
  // successful one it is -1 and a further call answers EBADF.
  if (!pid) return fail(pid.error());
  ::close(std::exchange(subordinate_, -1));
  return std::make_shared<ChildProcess>(*pid);
}

Result<PtyReader> PtyPair::clone_reader() {
  auto fd = duplicate(master_);
  if (!fd) return fail(fd.error());
  PtyReader reader;
  reader.fd_ = std::move(*fd);
  return reader;
}

// Takes nothing away from the pair: a further call gives another independent writer.
Result<PtyWriter> PtyPair::take_writer() {
  auto fd = duplicate(master_);
  if (!fd) return fail(fd.error());
  PtyWriter writer;
  writer.fd_ = std::move(*fd);
  return writer;
}

PtyMaster PtyPair::master() {
  PtyMaster m;
  m.fd_ = master_;
  return m;
}

}  // namespace quorvel::platform
