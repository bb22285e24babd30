#include "util/inside_project.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/file_text.hpp"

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

Status check_quorvel_read(const fs::path& file) {
  auto place = quorvel_place(absolute_path(file));
  if (!place) return ok();
  if (!resolves_inside(file, place->home)) return refused(file, resolved(file), "read");
  return ok();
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
  if (!resolved_folder_.empty() && file.has_parent_path() && file.parent_path().parent_path() == folder_) {
    // Neither the file nor its folder is a link (or the file is missing): the file resolves to
    // the same names below the resolved folder.
    std::error_code ec;
    const fs::path sub = file.parent_path().filename();
    const auto sub_status = fs::symlink_status(file.parent_path(), ec);
    if (!ec && fs::is_directory(sub_status)) {
      const auto file_status = fs::symlink_status(file, ec);
      const bool plain = ec ? file_status.type() == fs::file_type::not_found : !fs::is_symlink(file_status);
      if (plain && sub != "." && sub != ".." && file.filename() != "." && file.filename() != ".." &&
          lies_under(resolved_folder_ / sub / file.filename(), resolved_home_))
        return ok();
    }
  }
  return check_quorvel_read(file);
}

Result<std::string> read_text_inside_project(const fs::path& file) {
  QV_TRY(check_quorvel_read(file));
  return read_text_file(file);
}

}  // namespace quorvel::util
