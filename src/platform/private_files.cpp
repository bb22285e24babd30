/*
 * Keeps short-lived files in directories that only the current user can enter, and clears away
 * those left behind. PrivateFile::create makes one directory per file and puts the process id and
 * start time in its name; the handle removes that directory when it is destroyed. The two sweeps
 * read the maker back from the names, to find directories whose process is gone or those of this
 * process. Creation and sweeps alike first require the parent directory to pass check_private_dir.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/process_scan.hpp"
#include "util/file_text.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// The directory must be a real directory of ours that nobody else can enter.
Status check_private_dir(const fs::path& dir) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link to a directory fails the type test below. Mode
  // 0700 passes; 0750 leaves 050 after the mask and is refused.
  if (::lstat(dir.c_str(), &st) != 0) return fail(util::os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("Unsafe runtime directory: " + dir.string());
  return ok();
}

fs::path runtime_dir_location() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (xdg && *xdg && fs::is_directory(xdg, ec)) return fs::path(xdg) / "quorvel";
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The user id keeps users who share one temporary directory apart, as in "/tmp/quorvel-1000".
  return temp / ("quorvel-" + std::to_string(::geteuid()));
}

// A process, as the name of a directory it makes records it.
struct Maker {
  int pid = 0;
  // Process ids are reused, so the start time is needed to tell two holders of one id apart.
  std::uint64_t start = 0;
  bool operator==(const Maker&) const = default;
};

std::optional<Maker> this_process() {
  const int pid = static_cast<int>(::getpid());
  auto start = process_start_ticks(pid);
  if (!start) return std::nullopt;
  return Maker{pid, *start};
}

// "s-<pid>-<start>-XXXXXX" (mkdtemp's letters hold no '-'); none for any other name.
std::optional<Maker> maker_of(std::string_view name) {
  if (!name.starts_with("s-")) return std::nullopt;
  name.remove_prefix(2);
  Maker maker;
  // "s-412-98765-aBcDeF" gives pid 412 and start 98765. A name made without a known maker, such as
  // "s-12abcd", fails because no '-' follows the digits, so the sweeps leave it alone.
  auto pid = std::from_chars(name.data(), name.data() + name.size(), maker.pid);
  if (pid.ec != std::errc() || pid.ptr == name.data() || pid.ptr == name.data() + name.size() || *pid.ptr != '-')
    return std::nullopt;
  name.remove_prefix(static_cast<std::size_t>(pid.ptr - name.data()) + 1);
  auto start = std::from_chars(name.data(), name.data() + name.size(), maker.start);
  if (start.ec != std::errc() || start.ptr == name.data() || start.ptr == name.data() + name.size() ||
      *start.ptr != '-' || maker.pid <= 0)
    return std::nullopt;
  return maker;
}

// Removes the directories of the runtime directory whose maker `remove` picks.
template <typename Pick>
std::size_t remove_private_dirs(Pick remove) {
  const fs::path parent = runtime_dir_location();
  if (!check_private_dir(parent)) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    auto maker = maker_of(it->path().filename().string());
    std::error_code kind_ec;
    // symlink_status looks at the entry itself, so a link with a matching name is skipped.
    if (!maker || !fs::is_directory(it->symlink_status(kind_ec)) || !remove(*maker)) continue;
    std::error_code remove_ec;
    if (fs::remove_all(it->path(), remove_ec) > 0 && !remove_ec) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_abandoned_private_dirs() {
  // An empty answer also compares unequal, so a process that is not found counts as gone, as does
  // a reused id: recorded start 98765 against 120000 now.
  return remove_private_dirs([](const Maker& maker) { return process_start_ticks(maker.pid) != maker.start; });
}

std::size_t remove_own_private_dirs() {
  const auto self = this_process();
  if (!self) return 0;
  // This also takes directories whose PrivateFile handles are still alive, so call it only when
  // their files are no longer needed.
  return remove_private_dirs([&](const Maker& maker) { return maker == *self; });
}

Result<fs::path> private_runtime_dir() {
  const fs::path dir = runtime_dir_location();
  // An existing directory is accepted here and judged by the check that follows.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(util::os_error(errno));
  if (auto safe = check_private_dir(dir); !safe) return fail(safe.error());
  return dir;
}

Result<std::shared_ptr<PrivateFile>> PrivateFile::create(const fs::path& parent, std::string_view name,
                                                         std::string_view content) {
  if (auto safe = check_private_dir(parent); !safe) return fail(safe.error());
  // Named after this process, so that a later start can tell whether its maker still runs.
  const auto self = this_process();
  std::string prefix = "s-";
  if (self) prefix += std::to_string(self->pid) + "-" + std::to_string(self->start) + "-";
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp creates the directory with mode 0700 and writes the chosen letters into tmpl, which is
  // why the path is read from it afterwards.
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
    // A write may take only part of the data, so the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
  // A late write error can surface at close; an earlier error is kept because it names the first
  // cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(util::os_error(error));
  return file;
}

PrivateFile::~PrivateFile() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor; a directory
  // already swept is no error.
  fs::remove_all(dir_, ec);
}

}  // namespace quorvel::platform
