/*
 * Finds the files and folders that a checkout needs but git ignores, such as environment files,
 * local settings and virtual environments. detect_worktree_assets first walks the tree for env
 * files, then walks it again to build an index of names, extensions and files. Each row of the
 * stack table whose markers match the root or the index applies its rules and adds candidates. The
 * candidates are sorted, freed of repeats and passed through git, and those it ignores are
 * returned as paths relative to the root.
 */
#include "scanner/worktree_assets.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"
#include "scanner/scanner.hpp"
#include "util/utf8.hpp"

namespace quorvel::scanner {

namespace fs = std::filesystem;

namespace {

// The root has depth 0 and folders are entered from depths 0 to 2, so "a/b/c/.env" is found and
// "a/b/c/d/.env" is not. As directory links are followed, this limit also ends a walk through
// links that form a cycle.
constexpr int kMaxDepth = 3;

constexpr std::array<std::string_view, 12> kSkipNames = {"target", "vendor", ".cache", ".turbo", "node_modules", "dist",
                                                         "build",  ".next",  "coverage", "Pods", "Carthage", ".gradle"};

// Here depth is that of the folder containing name, not of name itself. Both walks ask this, so
// they cover the same folders.
bool enters(const std::string& name, int depth) {
  if (depth >= kMaxDepth || name.starts_with('.')) return false;
  return std::find(kSkipNames.begin(), kSkipNames.end(), name) == kSkipNames.end();
}

// Lists one folder for both walks: each readable entry whose name is UTF-8, with whether it is a
// directory (links followed). A folder that cannot be listed gives nothing.
template <class Visit>
void each_entry(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name)) continue;
    // Kept apart from ec, so an entry whose type cannot be read, such as a broken link, is passed
    // on as a non-directory and does not end the listing.
    std::error_code type_ec;
    bool dir = it->is_directory(type_ec);
    visit(it->path(), name, dir);
  }
}

// The root-relative path with "/" separators, or none when `path` does not lie under `root`.
std::optional<std::string> relative_to(const fs::path& root, const fs::path& path) {
  // Compares the paths as text without resolving links. The result is empty when no relative form
  // exists and starts with ".." when path lies outside root.
  fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string text = util::lossy_utf8(rel.generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Accepts ".env" and variants such as ".env.local", but not templates: ".env.example" is refused
// by the equality test and ".env.local.sample" by the suffix test. Lowercasing makes
// ".env.Example" a template too.
bool is_env_file_name(std::string_view name) {
  if (name == ".env") return true;
  // Size 5 is ".env." with nothing after the dot.
  if (!name.starts_with(".env.") || name.size() == 5) return false;
  std::string rest = util::lower_ascii(name.substr(5));
  for (std::string_view variant : {"example", "sample", "template"}) {
    if (rest == variant) return false;
    if (rest.ends_with("." + std::string(variant))) return false;
  }
  return true;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// One row of the stack table: markers (any one) and the file rules applied when one matches.
struct Marker {
  // The Root kinds are looked up on disk, the Anywhere kinds in the walk index, so the latter see
  // no deeper than the walk went.
  enum Kind { RootPath, RootExtension, NameAnywhere, ExtensionAnywhere } kind;
  std::string_view value;
};
struct FileRule {
  // The Root kinds add at most one path, which is the value itself; the others select from the
  // indexed files and can add many.
  enum Kind { RootDirectory, RootFile, FileName, Extension, ExtensionUnder } kind;
  std::string_view value;
  std::string_view under = {};  // ExtensionUnder: the root-relative directory
};
struct StackRow {
  std::vector<Marker> markers;
  std::vector<FileRule> rules;
};

const std::vector<StackRow>& stack_rows() {
  using M = Marker;
  using R = FileRule;
  // Built on the first call and shared afterwards. Rows do not exclude each other: a React Native
  // project can match the Node row as well, and both then add the same .npmrc.
  static const std::vector<StackRow> rows = {
      // Python
      {{{M::RootPath, "pyproject.toml"}, {M::RootPath, "requirements.txt"}, {M::RootPath, "Pipfile"},
        {M::RootPath, "setup.py"}, {M::RootPath, "setup.cfg"}},
       {{R::RootDirectory, ".venv"}, {R::RootDirectory, "venv"}, {R::RootDirectory, "env"}}},
      // Node
      {{{M::RootPath, "package.json"}, {M::RootPath, "tsconfig.json"}}, {{R::FileName, ".npmrc"}}},
      // Gradle or Maven
      {{{M::RootPath, "build.gradle"}, {M::RootPath, "build.gradle.kts"}, {M::RootPath, "settings.gradle"},
        {M::RootPath, "settings.gradle.kts"}, {M::RootPath, "pom.xml"}},
       {{R::FileName, "gradle.properties"}}},
      // .NET
      {{{M::RootExtension, "csproj"}, {M::RootExtension, "sln"}, {M::RootPath, "global.json"}},
       {{R::FileName, "appsettings.Development.json"}, {R::FileName, "appsettings.local.json"}, {R::Extension, "user"}}},
      // Ruby
      {{{M::RootPath, "Gemfile"}, {M::RootPath, "config.ru"}, {M::RootExtension, "gemspec"}},
       {{R::RootFile, "config/master.key"}, {R::ExtensionUnder, "key", "config/credentials"}}},
      // PHP
      {{{M::RootPath, "composer.json"}, {M::RootPath, "artisan"}}, {{R::FileName, "auth.json"}}},
      // Android
      {{{M::NameAnywhere, "AndroidManifest.xml"}, {M::NameAnywhere, "gradlew"}},
       {{R::FileName, "local.properties"}, {R::FileName, "keystore.properties"}, {R::FileName, "google-services.json"},
        {R::Extension, "jks"}, {R::Extension, "keystore"}}},
      // Xcode
      {{{M::ExtensionAnywhere, "xcodeproj"}, {M::ExtensionAnywhere, "xcworkspace"}, {M::RootPath, "Podfile"},
        {M::RootPath, "Package.swift"}},
       {{R::FileName, "GoogleService-Info.plist"}, {R::Extension, "xcconfig"}, {R::Extension, "mobileprovision"}}},
      // React Native
      {{{M::RootPath, "app.json"}, {M::RootPath, "metro.config.js"}}, {{R::FileName, ".npmrc"}}},
      // Flutter
      {{{M::RootPath, "pubspec.yaml"}}, {{R::FileName, "key.properties"}}},
  };
  return rows;
}

bool marker_matches(const fs::path& root, const WalkIndex& index, const Marker& m) {
  switch (m.kind) {
    case Marker::RootPath: return present(root / m.value);
    case Marker::RootExtension: return has_extension_at_root(root, {std::string(m.value)});
    case Marker::NameAnywhere: return index.names.contains(std::string(m.value));
    case Marker::ExtensionAnywhere: return index.extensions.contains(std::string(m.value));
  }
  return false;
}

void apply_rule(const fs::path& root, const WalkIndex& index, const FileRule& rule, std::vector<std::string>& out) {
  std::error_code ec;
  switch (rule.kind) {
    case FileRule::RootDirectory:
      if (fs::is_directory(root / rule.value, ec)) out.emplace_back(rule.value);
      return;
    case FileRule::RootFile:
      if (fs::is_regular_file(root / rule.value, ec)) out.emplace_back(rule.value);
      return;
    default: break;
  }
  // The closing slash limits the match to whole folder names: "config/credentials/production.key"
  // passes, "config/credentials_old/a.key" does not. Rules of the other kinds leave the prefix
  // unused.
  const std::string prefix = std::string(rule.under) + "/";
  for (const auto& f : index.files) {
    bool hit = rule.kind == FileRule::FileName ? f.file_name == rule.value : f.extension == rule.value;
    if (hit && rule.kind == FileRule::ExtensionUnder) hit = f.relative_path.starts_with(prefix);
    if (hit) out.push_back(f.relative_path);
  }
}

}  // namespace

// Takes the part after the last dot: "App.csproj.user" gives "user", and ".npmrc" gives nothing
// because its only dot comes first.
std::optional<std::string> name_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

void walk_index(const fs::path& root, const fs::path& folder, int depth, WalkIndex& index) {
  each_entry(folder, [&](const fs::path& path, const std::string& name, bool dir) {
    // Recorded before the directory test, because some markers are directories, as an "xcodeproj"
    // bundle is. A folder that is not entered therefore still counts by its name, though its
    // contents do not.
    index.names.insert(name);
    auto ext = name_extension(name);
    if (ext) index.extensions.insert(*ext);
    if (dir) {
      if (enters(name, depth)) walk_index(root, path, depth + 1, index);
      return;
    }
    if (auto rel = relative_to(root, path)) index.files.push_back(IndexedFile{*rel, name, ext});
  });
}

// Appends to out without clearing it. A directory is never reported, even one named ".env".
void collect_env_assets(const fs::path& root, const fs::path& folder, int depth, std::vector<std::string>& out) {
  each_entry(folder, [&](const fs::path& path, const std::string& name, bool dir) {
    if (dir) {
      if (enters(name, depth)) collect_env_assets(root, path, depth + 1, out);
      return;
    }
    if (!is_env_file_name(name)) return;
    if (auto rel = relative_to(root, path)) out.push_back(*rel);
  });
}

// Relies on the exit status, which is 0 when the path is ignored. A path that git tracks does not
// count as ignored, even where a pattern matches it, and a failed git run also gives false.
bool is_git_ignored(const fs::path& repo, const std::string& relative) {
  // "--" so that a path from the repository that begins with "-" is never read as an option.
  auto out = platform::run_git(repo, {"check-ignore", "-q", "--", relative});
  return out && out->success();
}

std::vector<std::string> detect_worktree_assets(const fs::path& repo) {
  std::vector<std::string> found;
  collect_env_assets(repo, repo, 0, found);
  std::error_code ec;
  // Looked for at the root only, and whatever stack the repository uses.
  if (fs::is_regular_file(repo / ".dev.vars", ec)) found.emplace_back(".dev.vars");

  WalkIndex index;
  walk_index(repo, repo, 0, index);
  for (const auto& row : stack_rows()) {
    bool matched = std::any_of(row.markers.begin(), row.markers.end(),
                               [&](const Marker& m) { return marker_matches(repo, index, m); });
    if (!matched) continue;
    for (const auto& rule : row.rules) apply_rule(repo, index, rule, found);
  }

  // unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> ignored;
  // Starts one git process per candidate, which is why repeats are removed beforehand. The strings
  // are moved out, so found is not to be used after this loop.
  for (auto& path : found)
    if (is_git_ignored(repo, path)) ignored.push_back(std::move(path));
  return ignored;
}

}  // namespace quorvel::scanner
