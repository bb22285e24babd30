/*
 * Makes and removes folders and files below a project, refusing paths that lead out of it. Both
 * create_dirs_below forms first require the existing parent, then check a missing target, and only
 * then create; the two removers check before they delete. One form reports through an error_code,
 * the other through error text.
 */
#include "util/project_dirs.hpp"

#include <cerrno>
#include <string>

#include "util/file_text.hpp"
#include "util/inside_project.hpp"

namespace quorvel::util {

namespace fs = std::filesystem;

namespace {

class RefusedCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorvel.inside_project"; }
  std::string message(int) const override { return "it leads outside the project"; }
};

const RefusedCategory& refused_category() {
  // An error_code keeps a pointer to its category and compares it by address, so one static
  // instance must serve every code.
  static const RefusedCategory category;
  return category;
}

}  // namespace

// The value must be non-zero, since an error_code of 0 tests as no error in any category.
std::error_code refused_outside_project() { return {1, refused_category()}; }

bool create_dirs_below(const fs::path& existing, const fs::path& dir, std::error_code& ec) {
  ec.clear();
  if (!fs::is_directory(existing, ec)) {
    // A plain file at this path leaves ec clear, so the error is set by hand.
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  if (!fs::is_directory(dir, ec) && !check_quorvel_folder(dir)) {
    ec = refused_outside_project();
    return false;
  }
  // False with a clear ec means dir was already there.
  return fs::create_directories(dir, ec);
}

Status folder_present(const fs::path& existing) {
  std::error_code ec;
  if (fs::is_directory(existing, ec)) return ok();
  // Said in words: "No such file or directory" would not tell the builder which folder is gone.
  if (existing.filename() == ".quorvel") return fail("The project's .quorvel folder " + existing.string() + " is missing");
  return fail(os_error(ENOENT));
}

Status create_dirs_below(const fs::path& existing, const fs::path& dir) {
  QV_TRY(folder_present(existing));
  std::error_code ec;
  // A folder already there is left as it is (whatever is written into it is checked itself).
  if (!fs::is_directory(dir, ec)) QV_TRY(check_quorvel_folder(dir));
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));
  return ok();
}

Result<bool> remove_inside(const fs::path& path) {
  QV_TRY(check_quorvel_write(path));
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) return fail(os_error(ec));
  return removed;
}

Result<std::uintmax_t> remove_all_inside(const fs::path& path) {
  QV_TRY(check_quorvel_write(path));
  std::error_code ec;
  const std::uintmax_t removed = fs::remove_all(path, ec);
  if (ec) return fail(os_error(ec));
  return removed;
}

}  // namespace quorvel::util
