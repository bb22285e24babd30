#pragma once

// A read-only view of the open repository for the page's file tree and viewer: whether a path
// exists, one folder's entries, one file's text. Paths in and out are relative to the repository
// root. A path is refused when it holds "..", is absolute, or really (links resolved) lies outside
// the repository.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gitignore/gitignore.hpp"
#include "util/result.hpp"

namespace quorvel::insight {

inline constexpr const char* kTraversalRefused = "Invalid path: directory traversal not allowed";
inline constexpr const char* kAbsoluteRefused = "Invalid path: absolute paths are not allowed";
inline constexpr const char* kOutsideRefused = "Invalid path: outside the repository";

inline constexpr std::uintmax_t kMaxViewedFileBytes = 1'048'576;
inline constexpr std::size_t kBinaryProbeBytes = 8'192;

// The refusals that come before the repository is looked up: "..", then an absolute path.
Status check_relative_path(const std::string& path);

struct PathTest {
  bool exists = false;
  bool is_dir = false;

  nlohmann::ordered_json to_json() const;  // {"exists", "isDir"}
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
  std::string path;  // relative to the root; the full path for an entry outside it

  nlohmann::ordered_json to_json() const;  // {"name", "isDir", "path"}
};

// An entry that a listing or the search shows, after the filter that hides ".git", ".DS_Store",
// unreadable entries, links to directories or nowhere, and what the root .gitignore ignores.
struct ShownEntry {
  std::filesystem::path full;
  std::string name;  // lossy UTF-8
  bool is_dir = false;
};
std::optional<ShownEntry> shown_entry(const std::filesystem::directory_entry& entry, const std::filesystem::path& root,
                                      const std::optional<gitignore::Matcher>& matcher);

// The checks of check_relative_path come first; then, for a path that exists, the confinement.
// A trimmed empty path, or one that cannot be examined, does not exist.
Result<PathTest> path_exists(const std::filesystem::path& root, const std::string& path);

// Errors: the path refusals, "Directory not found: {}", "Not a directory: {}",
// "Permission denied: {}: {}". Directories first, then by lower-cased name.
Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& root, const std::string& path);

// Errors: the path refusals, "File not found: {}", "Path is a directory: {}", "Cannot read file
// metadata: {}", "File too large to display (exceeds 1 MB limit)", "Failed to read file: {}",
// "Binary file — cannot display".
Result<std::string> read_file_content(const std::filesystem::path& root, const std::string& path);

// The "extension" property of a usage event about `path`: the text after the last "." of its last
// component (a name whose only "." comes first has none); none when empty or not UTF-8.
std::optional<std::string> usage_extension(const std::string& path);

}  // namespace quorvel::insight
