#include "util/inside_project.hpp"

#include <atomic>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::util {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : out;
}

bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Absolute but not normalised: a ".." after `.quorvel` must not hide that the target was meant to
// be below it (the resolution below walks it).
fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  return fs::absolute(path, ec);
}

Status refused(const fs::path& target, const fs::path& leads_to, std::string_view verb = "write") {
  return fail("Refusing to " + std::string(verb) + " " + target.string() + ": it leads outside the project (" +
              leads_to.string() + ")");
}

// Where a path below a `.quorvel/` folder belongs: the project holding that folder, and the project
// it may lead into (a worktree's own `.quorvel`, `<repo>/.quorvel-worktrees/<id>/.quorvel`, is a
// link into the main project `<repo>`). None for a path below no `.quorvel`.
struct QuorvelPlace {
  fs::path quorvel;
  fs::path home;
};

std::optional<QuorvelPlace> quorvel_place(const fs::path& path) {
  fs::path project;
  for (const fs::path& part : path) {
    if (part == ".quorvel") {
      fs::path home = project;
      if (project.parent_path().filename() == ".quorvel-worktrees") home = project.parent_path().parent_path();
      return QuorvelPlace{project / ".quorvel", home};
    }
    project /= part;
  }
  return std::nullopt;
}

}  // namespace

bool resolves_inside(const fs::path& path, const fs::path& root) { return lies_under(resolved(path), resolved(root)); }

Status check_write_inside(const fs::path& target, const fs::path& root) {
  if (resolves_inside(target, root)) return ok();
  return refused(target, resolved(target));
}

Status check_quorvel_write(const fs::path& target) {
  const fs::path path = absolute_path(target);
  auto place = quorvel_place(path);
  if (!place) return ok();
  if (!resolves_inside(place->quorvel, place->home)) return refused(target, resolved(place->quorvel));
  // The file itself may be a link: the write replaces the link, so its folder is what counts.
  if (!resolves_inside(path.parent_path(), place->quorvel)) return refused(target, resolved(path.parent_path()));
  return ok();
}

Status check_quorvel_folder(const fs::path& dir) {
  const fs::path path = absolute_path(dir);
  auto place = quorvel_place(path);
  if (!place) return ok();
  if (!resolves_inside(place->quorvel, place->home)) return refused(dir, resolved(place->quorvel));
  if (!resolves_inside(path, place->quorvel)) return refused(dir, resolved(path));
  return ok();
}

namespace {
std::atomic<void (*)(const std::string&)> refused_read_observer{nullptr};
}  // namespace

void set_refused_read_observer(void (*observer)(const std::string& error)) { refused_read_observer = observer; }

Status check_quorvel_read(const fs::path& file) {
  auto place = quorvel_place(absolute_path(file));
  if (!place) return ok();
  if (resolves_inside(file, place->home)) return ok();
  Status refusal = refused(file, resolved(file), "read");
  if (auto observer = refused_read_observer.load()) observer(refusal.error());
  return refusal;
}

QuorvelReadCheck::QuorvelReadCheck(const fs::path& folder) : folder_(folder) {
  // Files below a folder that lies below a `.quorvel` share its place. Below any other folder a
  // subfolder may itself be named `.quorvel`: no short cut there.
  auto place = quorvel_place(absolute_path(folder));
  if (!place) return;
  std::error_code ec;
  resolved_folder_ = fs::canonical(absolute_path(folder), ec);
  if (ec) {
    resolved_folder_.clear();
    return;
  }
  resolved_home_ = resolved(place->home);
}

Status QuorvelReadCheck::operator()(const fs::path& file) const {
  if (!resolved_folder_.empty() && plain_below_folder(file)) return ok();
  return check_quorvel_read(file);
}

bool QuorvelReadCheck::plain_below_folder(const fs::path& file) const {
  // The file is named below the folder as written...
  auto f = file.begin();
  for (auto r = folder_.begin(); r != folder_.end(); ++r, ++f) {
    if (r->empty() && std::next(r) == folder_.end()) break;  // a trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  if (f == file.end()) return false;
  // ...and nothing between the folder and it is a link (the file itself may be missing): it
  // resolves to the same names below the resolved folder.
  fs::path as_written = folder_;
  fs::path resolved_file = resolved_folder_;
  for (; f != file.end(); ++f) {
    if (f->empty() || *f == "." || *f == "..") return false;
    as_written /= *f;
    resolved_file /= *f;
    std::error_code ec;
    const auto status = fs::symlink_status(as_written, ec);
    if (std::next(f) != file.end()) {
      if (ec || !fs::is_directory(status)) return false;
    } else if (ec ? status.type() != fs::file_type::not_found : fs::is_symlink(status)) {
      return false;
    }
  }
  return lies_under(resolved_file, resolved_home_);
}

}  // namespace quorvel::util
