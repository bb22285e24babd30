/*
 * Derives facts about a repository folder from marker files, parsed manifests and the output of
 * commands, and gathers them in a RepoInfo that converts to JSON. scan_repo_at_path parses
 * package.json and pyproject.toml once for the framework and test runner checks, while the
 * language and run command checks read what they need themselves. The test runner, CI and run
 * command checks return their first match, so the order of their tests decides the answer. A path
 * that is not a directory is an error; a check that fails leaves its field at the default.
 */
#include "scanner/scanner.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/process.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/json_optional.hpp"
#include "util/utf8.hpp"

namespace quorvel::scanner {

namespace fs = std::filesystem;

namespace {

// Every check reads only; a missing, unreadable or malformed file just makes its fact absent.
bool path_exists(const fs::path& p) {
  // The overloads that take an error code return false on trouble such as a denied permission,
  // where the plain ones would throw.
  std::error_code ec;
  return fs::exists(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Makes no check of where the file lies, which suits a file outside the project such as the one
// mcp_servers reads. Project files go through read_text.
std::optional<std::string> read_any_text(const fs::path& p) {
  auto text = util::read_text_file(p);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// A project file is read only where it lies inside the project, links resolved: a clone can
// commit `package.json` as a link to anywhere on the builder's disk. A link within it is fine.
std::optional<std::string> read_text(const fs::path& root, const fs::path& name) {
  const fs::path p = root / name;
  if (!util::resolves_inside(p, root)) return std::nullopt;
  return read_any_text(p);
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text comes back as a discarded value, which has to be
  // ruled out before the document is used.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::optional<nlohmann::json> read_json(const fs::path& root, const fs::path& name) {
  return parse_json(read_text(root, name));
}

std::optional<toml::table> read_toml(const fs::path& root, const fs::path& name) {
  auto text = read_text(root, name);
  if (!text) return std::nullopt;
  try {
    return toml::parse(*text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool has_key(const nlohmann::json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

// Falls back to one shared null value when obj is not an object or lacks the key, so the result
// can go straight into has_key. Otherwise the reference points into obj and is good only as long
// as obj is.
const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
  static const nlohmann::json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// Returns the trimmed output of a git command, or nothing when it fails, prints only whitespace or
// prints bytes that are not UTF-8, which the JSON output could not carry.
std::optional<std::string> git_line(const fs::path& dir, std::vector<std::string> args) {
  auto out = platform::run_git(dir, std::move(args));
  if (!out || !out->success() || !util::is_valid_utf8(out->out)) return std::nullopt;
  std::string v = util::trim_copy(out->out);
  if (v.empty()) return std::nullopt;
  return v;
}

// From `git status --porcelain=v2 --branch`: the branch as `rev-parse --abbrev-ref HEAD` names it
// ("HEAD" when detached, none before the first commit) and whether anything is changed or untracked.
void read_branch_status(std::string_view out, RepoInfo& info) {
  bool initial = false;
  std::optional<std::string> head;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    // Moves past the newline; a last line without one empties the view and so ends the loop.
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    if (line.empty()) continue;
    // In this format headers begin with "#", and other lines describe changed, unmerged or
    // untracked paths, so a single one makes the tree dirty.
    if (line[0] != '#') {
      info.git_dirty = true;
      continue;
    }
    // A branch without commits still has a branch.head line, so this marker is what keeps
    // git_branch unset in that case.
    if (line == "# branch.oid (initial)") initial = true;
    // The prefix is 14 characters long, so "# branch.head main" leaves "main".
    if (line.starts_with("# branch.head ")) head = std::string(line.substr(14));
  }
  // git_dirty has already been set by now, so a repository without commits can be dirty and have
  // no branch.
  if (initial || !head || head->empty() || !util::is_valid_utf8(*head)) return;
  info.git_branch = *head == "(detached)" ? "HEAD" : *head;
}

// Goes by the presence of marker files at the root, in a fixed order, and adds each language at
// most once. The contents matter only for telling TypeScript from JavaScript.
std::vector<std::string> detect_languages(const fs::path& root) {
  std::vector<std::string> langs;
  if (path_exists(root / "package.json")) {
    // A tsconfig.json settles it without parsing anything. Failing that, "typescript" under
    // devDependencies decides, and a package.json that cannot be parsed still counts as
    // javascript.
    bool ts = path_exists(root / "tsconfig.json");
    if (!ts)
      if (auto pkg = read_json(root, "package.json")) ts = has_key(member(*pkg, "devDependencies"), "typescript");
    langs.push_back(ts ? "typescript" : "javascript");
  }
  if (path_exists(root / "Cargo.toml")) langs.push_back("rust");
  if (path_exists(root / "pyproject.toml") || path_exists(root / "requirements.txt") || path_exists(root / "setup.py"))
    langs.push_back("python");
  if (path_exists(root / "go.mod")) langs.push_back("go");
  if (has_extension_at_root(root, {"csproj", "sln"})) langs.push_back("csharp");
  if (path_exists(root / "Gemfile")) langs.push_back("ruby");
  if (path_exists(root / "pom.xml") || path_exists(root / "build.gradle")) langs.push_back("java");
  if (path_exists(root / "pubspec.yaml")) langs.push_back("dart");
  if (path_exists(root / "Package.swift")) langs.push_back("swift");
  if (path_exists(root / "composer.json")) langs.push_back("php");
  return langs;
}

std::vector<std::string> detect_frameworks(const fs::path& root, const std::optional<nlohmann::json>& pkg,
                                           const std::optional<toml::table>& pyproject) {
  std::vector<std::string> fw;
  if (pkg) {
    // Maps the npm package name to the name reported; the two differ only for Angular. A package
    // listed in both dependency tables is added once, because both lookups share one condition.
    const std::pair<const char*, const char*> pairs[] = {{"react", "react"}, {"next", "next"},
                                                         {"remix", "remix"}, {"vue", "vue"},
                                                         {"@angular/core", "angular"}, {"svelte", "svelte"}};
    for (auto [key, value] : pairs)
      if (has_key(member(*pkg, "dependencies"), key) || has_key(member(*pkg, "devDependencies"), key))
        fw.push_back(value);
  }
  if (auto cargo = read_toml(root, "Cargo.toml")) {
    if (auto deps = (*cargo)["dependencies"].as_table(); deps && deps->contains("tauri")) fw.push_back("tauri");
  }
  if (pyproject) {
    if (auto deps = (*pyproject)["project"]["dependencies"].as_array()) {
      for (auto& el : *deps) {
        auto s = el.value<std::string>();
        if (!s) continue;
        // A requirement carries its version in the same string, so the lowercased start is
        // compared: "Django>=4.2" becomes "django>=4.2" and matches "django".
        std::string l = util::lower_ascii(*s);
        for (const char* name : {"django", "flask", "fastapi"})
          if (util::starts_with(l, name)) fw.push_back(name);
      }
    }
    if (auto poetry = (*pyproject)["tool"]["poetry"]["dependencies"].as_table()) {
      // Poetry keeps package names as table keys, so an exact lookup is enough. The search in fw
      // keeps a framework already found in the project's dependencies from being listed again.
      for (const char* name : {"django", "flask", "fastapi"})
        if (poetry->contains(name) && std::find(fw.begin(), fw.end(), name) == fw.end()) fw.push_back(name);
    }
  }
  // This is a plain text search, so both Ruby quote styles have to be spelled out.
  if (auto gem = read_text(root, "Gemfile"))
    if (gem->find("gem 'rails'") != std::string::npos || gem->find("gem \"rails\"") != std::string::npos)
      fw.push_back("rails");
  for (const char* file : {"pom.xml", "build.gradle"}) {
    auto text = read_text(root, file);
    if (text && (text->find("spring-boot") != std::string::npos ||
                 text->find("org.springframework") != std::string::npos)) {
      fw.push_back("spring");
      // Leaves after the first match, so a project with both build files lists "spring" once.
      break;
    }
  }
  return fw;
}

// Names a single runner even where several are in use: JavaScript packages come first, then
// pytest, then Cargo, Go and RSpec. With both vitest and playwright in devDependencies the answer
// is "vitest".
std::optional<std::string> detect_test_runner(const fs::path& root, const std::optional<nlohmann::json>& pkg,
                                              const std::optional<toml::table>& pyproject) {
  if (pkg && has_key(*pkg, "devDependencies")) {
    for (const char* name : {"vitest", "jest", "mocha", "playwright", "cypress"})
      if (has_key(member(*pkg, "devDependencies"), name)) return name;
  }
  if (pyproject) {
    // Accepts null, which is what a lookup of a missing or differently typed entry gives, so
    // callers need no test of their own. The prefix match takes "pytest>=7" and also a plugin such
    // as "pytest-cov".
    auto pytest_in = [](const toml::array* arr) {
      if (!arr) return false;
      for (auto& el : *arr)
        if (auto s = el.value<std::string>(); s && util::starts_with(util::lower_ascii(*s), "pytest")) return true;
      return false;
    };
    bool found = pytest_in((*pyproject)["project"]["dependencies"].as_array());
    // Each key here is the name of an extra and each value its own requirement array, so pytest in
    // one extra is enough.
    if (auto optional = (*pyproject)["project"]["optional-dependencies"].as_table())
      for (auto& [k, v] : *optional) found = found || pytest_in(v.as_array());
    for (const char* table : {"dependencies", "dev-dependencies"})
      if (auto t = (*pyproject)["tool"]["poetry"][table].as_table(); t && t->contains("pytest")) found = true;
    if (found) return "pytest";
  }
  // For Rust and Go the manifest alone decides, since their test runners come with the toolchain.
  if (path_exists(root / "Cargo.toml")) return "cargo-test";
  if (path_exists(root / "go.mod")) return "go-test";
  if (auto gem = read_text(root, "Gemfile"); gem && gem->find("rspec") != std::string::npos) return "rspec";
  return std::nullopt;
}

// Tests for the presence of each service's configuration and does not read it. A repository with
// both a workflows directory and a Jenkinsfile reports "github-actions".
std::optional<std::string> detect_ci(const fs::path& root) {
  if (is_dir(root / ".github" / "workflows")) return "github-actions";
  if (is_file(root / ".gitlab-ci.yml")) return "gitlab-ci";
  if (is_file(root / "Jenkinsfile")) return "jenkins";
  if (is_file(root / ".circleci" / "config.yml")) return "circleci";
  if (is_file(root / "bitbucket-pipelines.yml")) return "bitbucket";
  if (is_file(root / ".travis.yml")) return "travis-ci";
  return std::nullopt;
}

// Lists the server names from the configuration in the user's home directory, so the result does
// not depend on the folder being scanned. Without HOME the list is empty.
std::vector<std::string> mcp_servers() {
  std::vector<std::string> names;
  const char* home = std::getenv("HOME");
  if (!home || !util::is_valid_utf8(home)) return names;
  auto doc = parse_json(read_any_text(fs::path(home) / ".claude.json"));
  if (!doc) return names;
  const auto& servers = member(*doc, "mcpServers");
  if (!servers.is_object()) return names;
  for (auto it = servers.begin(); it != servers.end(); ++it) names.push_back(it.key());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Extensions are given without the dot and compared with case, so "sln" finds "App.sln" but not
// "App.SLN". Subfolders are not searched, and a folder that cannot be listed counts as having no
// match.
bool has_extension_at_root(const fs::path& folder, const std::vector<std::string>& extensions) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    // A dot in first place marks a hidden name and not an extension, so ".sln" is passed over,
    // while "a.b.csproj" has the extension "csproj".
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) continue;
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) return true;
  }
  return false;
}

std::optional<std::string> detect_run_command(const fs::path& folder) {
  if (auto pkg = read_json(folder, "package.json"); pkg && has_key(*pkg, "scripts")) {
    // The order is the preference: a project with both "dev" and "start" scripts is run with
    // "dev".
    for (const char* script : {"dev", "start", "serve"}) {
      if (!has_key(member(*pkg, "scripts"), script)) continue;
      // A lock file selects the manager, with pnpm ahead of yarn. npm has a shorthand for "start"
      // but needs "run" for the other two: without a lock file the results are "npm run dev", "npm
      // start" and "npm run serve".
      std::string manager = path_exists(folder / "pnpm-lock.yaml")       ? "pnpm"
                            : path_exists(folder / "yarn.lock")          ? "yarn"
                            : std::string(script) == "start"        ? "npm"
                                                                    : "npm run";
      return manager + " " + script;
    }
  }
  if (path_exists(folder / "Cargo.toml")) return "cargo run";
  auto makefile = read_text(folder, "Makefile");
  if (!makefile) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(*makefile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Targets form the outer loop, so "run" wins even where "dev:" stands earlier in the Makefile. A
  // target has to begin its line: "run: build" matches, "prerun:" and indented lines do not.
  for (const char* target : {"run", "dev", "serve"})
    for (const auto& l : lines)
      if (util::starts_with(l, std::string(target) + ":")) return std::string("make ") + target;
  return std::nullopt;
}

Result<RepoInfo> scan_repo_at_path(const fs::path& path) {
  if (!is_dir(path)) return fail("Path is not a directory: " + path.string());
  RepoInfo info;
  info.has_quorvel = is_dir(path / ".quorvel");
  {
    // The exit status of which tells whether claude is on the PATH; if which itself cannot be run,
    // claude counts as absent.
    platform::ProcessSpec which{.program = "which", .args = {"claude"}};
    auto r = platform::run_process(which);
    info.has_claude = r && r->success();
  }
  if (is_dir(path / ".quorvel" / "tasks")) {
    std::error_code ec;
    fs::directory_iterator it(path / ".quorvel" / "tasks", ec);
    // Counts the directories directly under tasks and passes over loose files. A listing error
    // stops the loop and keeps the count reached so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code de;
      if (it->is_directory(de)) ++info.task_count;
    }
  }
  auto pkg = read_json(path, "package.json");
  auto pyproject = read_toml(path, "pyproject.toml");
  info.languages = detect_languages(path);
  info.frameworks = detect_frameworks(path, pkg, pyproject);
  info.test_runner = detect_test_runner(path, pkg, pyproject);
  info.run_command = detect_run_command(path);
  info.ci_cd = detect_ci(path);
  info.has_claude_md = path_exists(path / "CLAUDE.md");
  info.has_claude_skills = path_exists(path / ".claude");
  info.mcp_servers = mcp_servers();
  // One status answers both the branch and whether the work tree is dirty.
  if (auto st = platform::run_git(path, {"status", "--porcelain=v2", "--branch"}); st && st->success())
    read_branch_status(st->out, info);
  info.git_remote_url = git_line(path, {"remote", "get-url", "origin"});
  // A path may hold bytes that are not UTF-8, so it is converted before it can reach the JSON
  // output.
  info.path = util::lossy_utf8(path.string());
  return info;
}

// ordered_json keeps the keys in the order written here, where the plain json type would sort them
// by name.
nlohmann::ordered_json RepoInfo::to_json() const {
  using util::optional_text;
  return nlohmann::ordered_json{{"path", path},
                                {"hasQuorvel", has_quorvel},
                                {"hasClaude", has_claude},
                                {"taskCount", task_count},
                                {"languages", languages},
                                {"frameworks", frameworks},
                                {"testRunner", optional_text(test_runner)},
                                {"runCommand", optional_text(run_command)},
                                {"ciCd", optional_text(ci_cd)},
                                {"hasClaudeMd", has_claude_md},
                                {"hasClaudeSkills", has_claude_skills},
                                {"mcpServers", mcp_servers},
                                {"gitBranch", optional_text(git_branch)},
                                {"gitDirty", git_dirty},
                                {"gitRemoteUrl", optional_text(git_remote_url)}};
}

}  // namespace quorvel::scanner
