#include "util/inside_project.hpp"

#include <iterator>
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

Status refused(const fs::path& target, const fs::path& leads_to) {
  return fail("Refusing to write " + target.string() + ": it leads outside the project (" + leads_to.string() + ")");
}

}  // namespace

bool resolves_inside(const fs::path& path, const fs::path& root) { return lies_under(resolved(path), resolved(root)); }

Status check_write_inside(const fs::path& target, const fs::path& root) {
  if (resolves_inside(target, root)) return ok();
  return refused(target, resolved(target));
}

Status check_quorvel_write(const fs::path& target) {
  const fs::path path = absolute_path(target);
  fs::path project;
  bool found = false;
  for (const fs::path& part : path) {
    if (part == ".quorvel") {
      found = true;
      break;
    }
    project /= part;
  }
  if (!found) return ok();
  const fs::path quorvel = project / ".quorvel";
  fs::path home = project;
  if (project.parent_path().filename() == ".quorvel-worktrees") home = project.parent_path().parent_path();
  if (!resolves_inside(quorvel, home)) return refused(target, resolved(quorvel));
  // The file itself may be a link: the write replaces the link, so its folder is what counts.
  if (!resolves_inside(path.parent_path(), quorvel)) return refused(target, resolved(path.parent_path()));
  return ok();
}

}  // namespace quorvel::util
