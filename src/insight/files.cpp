/*
 * Answers the page's questions about the project's files: whether a path exists, what a folder
 * holds and what a file says. All three requests take the same route: the path's text is checked,
 * on_disk turns the shown name into the real one, the entry must exist, and its resolved place
 * must lie inside the root before contents are read. shown_entry is the shared filter for what is
 * visible, and list_directory puts its results in order. No state is kept between requests.
 */
#include "insight/files.hpp"

#include <algorithm>

#include "util/text_case.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/shown_names.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

// The root-relative path of an entry, or its full path when it does not lie under the root.
std::string relative_text(const fs::path& root, const fs::path& full) {
  // Works on the text of the paths alone. With root "/p", "/q/a" becomes "../q/a", whose first
  // part shows that it lies outside. The empty result is tested first because it has no first part
  // to look at.
  fs::path rel = full.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return util::lossy_utf8(full.string());
  return util::lossy_utf8(rel.string());
}

// The place a path as a listing showed it names: a name shown with U+FFFD may stand for one that
// is not UTF-8. None when it stands for no entry or for several.
std::optional<fs::path> on_disk(const fs::path& root, const std::string& path) {
  // An ordinary path is joined as it is; the lookup by shown name is left to paths that may stand
  // for other bytes.
  if (!util::may_stand_for_other_bytes(path)) return root / path;
  auto real = util::path_shown_as(root, path);
  if (!real) return std::nullopt;
  return root / *real;
}

}  // namespace

Status check_relative_path(const std::string& path) {
  // Matches the two dots anywhere in the text, so a name such as "a..b" is refused too.
  if (path.find("..") != std::string::npos) return fail(kTraversalRefused);
  // Joining an absolute path to the root with `/` would drop the root altogether.
  if (fs::path(path).is_absolute()) return fail(kAbsoluteRefused);
  return ok();
}

nlohmann::ordered_json PathTest::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["exists"] = exists;
  out["isDir"] = is_dir;
  return out;
}

nlohmann::ordered_json DirEntry::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["isDir"] = is_dir;
  out["path"] = path;
  return out;
}

std::optional<ShownEntry> shown_entry(const fs::directory_entry& entry, const fs::path& root,
                                      const std::optional<gitignore::Matcher>& matcher) {
  std::string name = util::lossy_utf8(entry.path().filename().string());
  // Hidden whatever the .gitignore says.
  if (name == ".git" || name == ".DS_Store") return std::nullopt;
  std::error_code ec;
  // Examines the entry itself, so that a link can be told from what it points to.
  auto own = entry.symlink_status(ec);
  if (ec) return std::nullopt;
  bool dir = false;
  if (fs::is_symlink(own)) {
    // Linked directories are neither listed nor walked; a link to anything else is a file.
    auto target = fs::status(entry.path(), ec);
    // A link with a missing target is left out as well. Leaving out linked directories keeps a
    // recursive walk free of cycles.
    if (ec || !fs::exists(target) || fs::is_directory(target)) return std::nullopt;
  } else {
    dir = fs::is_directory(own);
  }
  if (gitignore::should_ignore_path(entry.path(), root, matcher)) return std::nullopt;
  // The path keeps the bytes on disk and is the one to open; the name may have been altered for
  // display.
  return ShownEntry{entry.path(), std::move(name), dir};
}

Result<PathTest> path_exists(const fs::path& root, const std::string& path) {
  QV_TRY(check_relative_path(path));
  std::string trimmed = util::trim_copy(path);
  // A blank path gets the same answer as a missing entry, not the root's.
  if (trimmed.empty()) return PathTest{};
  const std::optional<fs::path> found = on_disk(root, trimmed);
  if (!found) return PathTest{};
  const fs::path& full = *found;
  std::error_code ec;
  // Does not follow a link, so one with a missing target is not dismissed here as absent.
  auto own = fs::symlink_status(full, ec);
  if (ec || !fs::exists(own)) return PathTest{};
  if (!util::resolves_inside(full, root)) return fail(kOutsideRefused);
  // A link answers for its target, so a link to a directory inside the root reports a directory
  // here although shown_entry leaves it out of listings. If the target cannot be examined the
  // answer is false.
  bool dir = fs::is_symlink(own) ? fs::is_directory(fs::status(full, ec)) : fs::is_directory(own);
  return PathTest{true, dir};
}

Result<std::vector<DirEntry>> list_directory(const fs::path& root, const std::string& path) {
  QV_TRY(check_relative_path(path));
  // The empty path means the root itself.
  const std::optional<fs::path> found = path.empty() ? std::optional<fs::path>(root) : on_disk(root, path);
  if (!found) return fail("Directory not found: " + path);
  const fs::path& folder = *found;
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return fail("Directory not found: " + path);
  if (!fs::is_directory(status)) return fail("Not a directory: " + path);
  if (!util::resolves_inside(folder, root)) return fail(kOutsideRefused);
  // Built from the root even when a subfolder is listed, because entries are matched relative to
  // the root.
  auto matcher = gitignore::build_gitignore(root);

  fs::directory_iterator it(folder, ec);
  if (ec) return fail("Permission denied: " + path + ": " + util::os_error(ec));
  std::vector<DirEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way keeps the entries read so far.
    if (ec) break;
    if (auto shown = shown_entry(*it, root, matcher))
      entries.push_back(DirEntry{shown->name, shown->is_dir, relative_text(root, shown->full)});
  }
  std::vector<std::pair<std::string, DirEntry>> keyed;
  keyed.reserve(entries.size());
  // The lowered name is computed once per entry instead of in each comparison. Reading e.name
  // beside std::move(e) is sound: the move happens inside emplace_back, after both arguments are
  // evaluated.
  for (auto& e : entries) keyed.emplace_back(util::unicode_lower(e.name), std::move(e));
  // Directories first, then by lowered name: a folder "src" stands before "a.txt", and that before
  // "B.txt". Names that differ only in case keep the order in which they were read.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  std::vector<DirEntry> out;
  out.reserve(keyed.size());
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

Result<std::string> read_file_content(const fs::path& root, const std::string& path) {
  QV_TRY(check_relative_path(path));
  const std::optional<fs::path> found = on_disk(root, path);
  if (!found) return fail("File not found: " + path);
  const fs::path& full = *found;
  std::error_code ec;
  // Follows links, so the tests below judge the target.
  auto status = fs::status(full, ec);
  if (ec || !fs::exists(status)) return fail("File not found: " + path);
  if (fs::is_directory(status)) return fail("Path is a directory: " + path);
  if (!util::resolves_inside(full, root)) return fail(kOutsideRefused);
  // A pipe or device would block the reader or never end.
  if (!fs::is_regular_file(status)) return fail("Failed to read file: not a regular file");
  auto size = fs::file_size(full, ec);
  if (ec) return fail("Cannot read file metadata: " + util::os_error(ec));
  // Tested before the read, so a huge file is not loaded just to be refused.
  if (size > kMaxViewedFileBytes) return fail("File too large to display (exceeds 1 MB limit)");
  auto bytes = util::read_file_bytes(full);
  if (!bytes) return fail("Failed to read file: " + bytes.error());
  // A zero byte is valid UTF-8 and needs its own test, which looks at the first kBinaryProbeBytes
  // only; the encoding is checked over the whole file. An empty file passes both and comes back as
  // empty text.
  std::string_view head = std::string_view(*bytes).substr(0, kBinaryProbeBytes);
  if (head.find('\0') != std::string_view::npos || !util::is_valid_utf8(*bytes))
    return fail("Binary file — cannot display");
  return std::move(*bytes);
}

std::optional<std::string> usage_extension(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz". "Makefile", ".bashrc" and "a." give none: no dot, only a leading dot,
  // nothing after the dot. Letter case is kept.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace quorvel::insight
