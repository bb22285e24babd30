#include "project/project_paths.hpp"

#include <system_error>

#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "telemetry/user_files.hpp"
#include "util/utf8.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Status open_in_new_window(const std::string& path) {
  if (!is_dir(path)) return fail("Directory does not exist: " + path);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Failed to get current executable: " + ec.message());
  auto started = platform::spawn_detached(platform::ProcessSpec{.program = exe.string(), .args = {"--path", path},
                                                                .new_process_group = false});
  if (!started) return fail("Failed to spawn new window: " + started.error());
  return ok();
}

Result<std::optional<std::string>> get_initial_path(state::AppState& state) {
  QV_TRY_ASSIGN(const std::optional<fs::path> p, state.get_initial_path());
  if (!p) return std::optional<std::string>{};
  return std::optional<std::string>{util::lossy_utf8(p->string())};
}

Status refuse_per_user_folder(const fs::path& path) {
  const auto per_user = telemetry::per_user_dir();
  if (!per_user) return ok();
  std::error_code ec;
  const std::string advice = " holds quorvel's own settings for your account, not a project's. Open a repository folder instead.";
  if (fs::equivalent(path, per_user->parent_path(), ec))
    return fail("Cannot open your home folder (" + path.string() + ") as a project: its .quorvel folder" + advice);
  if (fs::equivalent(path / ".quorvel", *per_user, ec))
    return fail("Cannot open " + path.string() + " as a project: its .quorvel folder is the one in your home folder, which" + advice);
  return ok();
}

bool validate_repo_path(const std::string& path) {
  const fs::path p(path);
  return is_dir(p) && is_dir(p / ".quorvel");
}

Result<scanner::RepoInfo> scan_repo(const std::string& path, state::AppState& state) {
  if (!is_dir(path)) return fail("Path is not a directory: " + path);
  QV_TRY(refuse_per_user_folder(path));
  QV_TRY(state.set_repo_path(path));
  return scanner::scan_repo_at_path(path);
}

}  // namespace quorvel::project
