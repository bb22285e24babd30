#pragma once

// The git-ignored local files a new task worktree needs copied in to run: environment files,
// secrets, machine-specific settings and virtual environments. Found by two bounded walks of the
// repository (four levels, never into hidden or dependency/build folders) and a table of per-stack
// rules, then kept only where git really ignores them.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::scanner {

struct IndexedFile {
  std::string relative_path;  // "/"-separated, lossy UTF-8
  std::string file_name;
  std::optional<std::string> extension;
};

// What one walk of the repository met.
struct WalkIndex {
  std::vector<IndexedFile> files;   // every entry that is not a directory, in walk order
  std::set<std::string> names;      // names of all entries met, directories included
  std::set<std::string> extensions;  // their extensions
};

// The text after a name's last ".", none when it has no "." or its only "." comes first.
std::optional<std::string> name_extension(const std::string& name);

// Adds `folder` and what lies below it (down to depth 3) to the index; the first call passes the
// root as the folder and depth 0.
void walk_index(const std::filesystem::path& root, const std::filesystem::path& folder, int depth, WalkIndex& index);

// Appends the environment files (".env", ".env.<name>" other than example, sample and template
// variants) at and below `folder` as root-relative paths.
void collect_env_assets(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                        std::vector<std::string>& out);

// `git check-ignore -q <relative>` in the repository: true when git ignores the path.
bool is_git_ignored(const std::filesystem::path& repo, const std::string& relative);

// Sorted, de-duplicated, each ignored by git; empty outside a git repository. Never fails.
std::vector<std::string> detect_worktree_assets(const std::filesystem::path& repo);

}  // namespace quorvel::scanner
