#include "util/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/inside_project.hpp"
#include "util/utf8.hpp"

namespace quorvel::util {

std::string os_error(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return os_error(ec.value());
  return ec.message();
}

namespace {

// Only a regular file is read. A committed link to a device (`/dev/zero` never ends) or a pipe
// (which waits for a writer) would otherwise hang the reader or fill memory. A folder keeps the
// system's own answer.
Status check_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return ok();
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  return fail("not a regular file (a device, a pipe or a socket)");
}

Result<std::string> read_bytes(const std::filesystem::path& path) {
  // Looked at before opening, as opening some devices has effects of its own; O_NONBLOCK keeps a
  // pipe put in its place meanwhile from blocking the open, and fstat then decides.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  QV_TRY(check_regular(st));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error(errno));
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(os_error(e));
  }
  if (Status regular = check_regular(st); !regular) {
    ::close(fd);
    return fail(regular.error());
  }
  // One buffer of the file's size, filled in place: growing it chunk by chunk costs a copy and
  // fresh pages per step, which on large files (thousands of memory entries) dominates the read.
  std::size_t size = static_cast<std::size_t>(st.st_size);
  std::string text(size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2 + 65536);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(os_error(e));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

Result<std::string> as_text(Result<std::string> bytes) {
  if (bytes && !is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  QV_TRY(check_quorvel_read(path));
  return read_bytes(path);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, const QuorvelReadCheck& inside) {
  QV_TRY(inside(path));
  return read_bytes(path);
}

Result<std::string> read_text_file(const std::filesystem::path& path) { return as_text(read_file_bytes(path)); }

Result<std::string> read_text_file(const std::filesystem::path& path, const QuorvelReadCheck& inside) {
  return as_text(read_file_bytes(path, inside));
}

}  // namespace quorvel::util
