#include "updater/install.hpp"

#include <system_error>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/ulid.hpp"

namespace quorvel::updater {

namespace fs = std::filesystem;

namespace {

Status cannot(const std::string& why) { return fail("Cannot install the update: " + why); }

std::string not_writable(const fs::path& dir, const std::string& cause) {
  return "the program's folder " + dir.string() + " is not writable by this user (" + cause +
         "); install the new version the way this copy was installed";
}

}  // namespace

Status install_program(const fs::path& target, std::string_view program) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(status)) return cannot("the running program's file " + target.string() +
                                                        " is not a regular file that can be replaced");
  if (program.empty()) return cannot("the downloaded program is empty");
  const fs::path dir = target.parent_path();
  const fs::path previous = fs::path(target.string() + kPreviousSuffix);

  // Keep the current program: a hard link under a temporary name, renamed over any older copy,
  // so `previous` is always either the older copy or the current one, never a partial file.
  const fs::path previous_temp = dir / ("." + target.filename().string() + ".previous." + util::new_ulid_lower());
  fs::create_hard_link(target, previous_temp, ec);
  if (ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
      return cannot(not_writable(dir, util::os_error(ec)));
    // A file system without hard links: a copy does the same job, only slower.
    ec.clear();
    fs::copy_file(target, previous_temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(previous_temp, ec);
      return cannot("could not keep the current program as " + previous.string() + " (" + util::os_error(ec) + ")");
    }
  }
  fs::rename(previous_temp, previous, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(previous_temp, ignore);
    return cannot("could not keep the current program as " + previous.string() + " (" + util::os_error(ec) + ")");
  }

  // The new program goes in by one rename; it keeps the old file's permissions.
  auto written = util::atomic_write(target, program, util::AtomicWriteOptions{.mode = 0755});
  if (!written) {
    if (written.error().stage == util::AtomicWriteStage::Temp &&
        written.error().cause.find("os error 13") != std::string::npos)
      return cannot(not_writable(dir, written.error().cause));
    return cannot("could not write " + target.string() + " (" + written.error().cause + ")");
  }
  return ok();
}

}  // namespace quorvel::updater
