#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/file_text.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// The directory must be a real directory of ours that nobody else can enter.
Status check_private_dir(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(util::os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("Unsafe runtime directory: " + dir.string());
  return ok();
}

}  // namespace

Result<fs::path> private_runtime_dir() {
  fs::path dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (xdg && *xdg && fs::is_directory(xdg, ec)) {
    dir = fs::path(xdg) / "quorvel";
  } else {
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    dir = temp / ("quorvel-" + std::to_string(::geteuid()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(util::os_error(errno));
  if (auto safe = check_private_dir(dir); !safe) return fail(safe.error());
  return dir;
}

Result<std::shared_ptr<PrivateFile>> PrivateFile::create(const fs::path& parent, std::string_view name,
                                                         std::string_view content) {
  if (auto safe = check_private_dir(parent); !safe) return fail(safe.error());
  std::string tmpl = (parent / "s-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail(util::os_error(errno));
  fs::path dir(tmpl);
  fs::path path = dir / std::string(name);
  // From here on the handle owns the directory, so every failure below removes it.
  std::shared_ptr<PrivateFile> file(new PrivateFile(dir, path));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(util::os_error(errno));
  std::size_t done = 0;
  int error = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(util::os_error(error));
  return file;
}

PrivateFile::~PrivateFile() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace quorvel::platform
