/*
 * Lists and reads the PNG and HTML files of one task's folder. Both readers go through
 * read_task_file, which takes what differs between them from a Kind and checks the names before it
 * builds a path, then the file's state, then its size, and only then loads the bytes. The listing
 * applies the same name rules and the same containment test, so it does not offer a name the
 * readers would refuse on those grounds. Nothing is kept between calls.
 */
#include "insight/design_assets.hpp"

#include <algorithm>

#include "util/base64.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

// Excludes separators, control characters and all non-ASCII bytes, so a string that passes is a
// single path component. "." and ".." pass too, and the callers must refuse them.
bool allowed_chars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// `ending` must be given in lower case, since the name is lowered before the comparison:
// "Home.PNG" passes for ".png". Refusing a leading dot rules out a bare ".png" as well.
bool safe_filename(std::string_view name, std::string_view ending) {
  if (name.empty() || name.size() > 256 || name.front() == '.' || !allowed_chars(name)) return false;
  return util::lower_ascii(name).ends_with(ending);
}

// Joins the id unchecked; callers must have passed it through is_safe_task_id first.
fs::path task_folder(const fs::path& repo, const std::string& task_id) {
  return repo / ".quorvel" / "tasks" / task_id;
}

// What differs between the two readers: the name rule, the limit and their words.
struct Kind {
  bool (*valid_name)(std::string_view);
  std::uintmax_t limit;
  // `not_found` and `read_failed` are prefixes that get the file name or the cause appended, so
  // they end in ": ". `too_large` is a complete message.
  const char* not_found;
  const char* too_large;
  const char* read_failed;
};

Result<std::string> read_task_file(const fs::path& repo, const std::string& task_id, const std::string& filename,
                                   const Kind& kind) {
  if (!is_safe_task_id(task_id)) return fail("Invalid task id");
  if (!kind.valid_name(filename)) return fail("Invalid filename");
  const fs::path folder = task_folder(repo, task_id);
  const fs::path file = folder / filename;
  std::error_code ec;
  // Follows links, so a link whose target is gone counts as not found.
  auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return fail(kind.not_found + filename);
  if (fs::is_directory(status)) return fail("Path is a directory");
  // A link may not lead out of the task's folder.
  if (!util::resolves_inside(file, folder)) return fail(kind.not_found + filename);
  auto size = fs::file_size(file, ec);
  if (ec) return fail("Cannot read file metadata: " + util::os_error(ec));
  // Judged before the read, so an oversized file is not loaded into memory. A file of exactly the
  // limit passes.
  if (size > kind.limit) return fail(kind.too_large);
  auto bytes = util::read_file_bytes(file);
  if (!bytes) return fail(kind.read_failed + bytes.error());
  return std::move(*bytes);
}

constexpr Kind kAsset{is_safe_design_asset_filename, kMaxDesignAssetBytes, "Asset not found: ",
                      "Asset too large (exceeds 5 MB limit)", "Failed to read asset: "};
constexpr Kind kMockup{is_safe_mockup_filename, kMaxMockupBytes, "Mockup not found: ",
                       "Mockup too large (exceeds 2 MB limit)", "Failed to read mockup: "};

}  // namespace

bool is_safe_task_id(std::string_view id) {
  // "." and ".." consist of allowed characters and would lead to the tasks folder or its parent,
  // hence the two explicit tests.
  return !id.empty() && id.size() <= 255 && id != "." && id != ".." && allowed_chars(id);
}
bool is_safe_design_asset_filename(std::string_view name) { return safe_filename(name, ".png"); }
bool is_safe_mockup_filename(std::string_view name) { return safe_filename(name, ".html"); }

Result<std::vector<std::string>> list_design_assets(const fs::path& repo, const std::string& task_id) {
  if (!is_safe_task_id(task_id)) return fail("Invalid task id");
  const fs::path folder = task_folder(repo, task_id);
  std::error_code ec;
  // A folder that cannot be examined, or a plain file in its place, also lists as empty.
  if (!fs::is_directory(folder, ec)) return std::vector<std::string>{};
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("Failed to list task folder: " + util::os_error(ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the listing, and the names gathered so far are still returned.
    if (ec) break;
    std::error_code fe;
    // Follows links: a link to a regular file stays a candidate until the containment test below.
    if (!it->is_regular_file(fe)) continue;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name)) continue;
    if (!is_safe_design_asset_filename(name) && !is_safe_mockup_filename(name)) continue;
    if (util::resolves_inside(it->path(), folder)) names.push_back(std::move(name));  // as the readers require
  }
  // Directory order is unspecified, so sorting makes the answer repeatable. Capitals come first:
  // "B.png" stands before "a.png".
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> read_design_asset(const fs::path& repo, const std::string& task_id, const std::string& filename) {
  QV_TRY_ASSIGN(std::string bytes, read_task_file(repo, task_id, filename, kAsset));
  // Base64 turns three bytes into four characters, so a file at the 5,242,880-byte limit gives
  // about 7 million characters.
  return "data:image/png;base64," + util::base64_encode(bytes);
}

Result<std::string> read_design_mockup(const fs::path& repo, const std::string& task_id, const std::string& filename) {
  QV_TRY_ASSIGN(std::string text, read_task_file(repo, task_id, filename, kMockup));
  // The text is refused, not repaired, when it is not UTF-8.
  if (!util::is_valid_utf8(text)) return fail("Failed to read mockup: stream did not contain valid UTF-8");
  return text;
}

}  // namespace quorvel::insight
