#pragma once

// The facts about a repository folder that opening and initialising a project start from.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::scanner {

struct RepoInfo {
  std::string path;
  bool has_quorvel = false;
  bool has_claude = false;
  std::uint64_t task_count = 0;
  std::vector<std::string> languages;
  std::vector<std::string> frameworks;
  std::optional<std::string> test_runner;
  std::optional<std::string> run_command;
  std::optional<std::string> ci_cd;
  bool has_claude_md = false;
  bool has_claude_skills = false;
  std::vector<std::string> mcp_servers;
  std::optional<std::string> git_branch;
  bool git_dirty = false;
  std::optional<std::string> git_remote_url;

  nlohmann::ordered_json to_json() const;
};

// Error: "Path is not a directory: {}" when `path` is not a directory. Reads only.
Result<RepoInfo> scan_repo_at_path(const std::filesystem::path& path);

// The command that starts the project for development ("npm run dev", "cargo run", "make run").
std::optional<std::string> detect_run_command(const std::filesystem::path& folder);

// True when a file directly inside `folder` has one of the extensions.
bool has_extension_at_root(const std::filesystem::path& folder, const std::vector<std::string>& extensions);

}  // namespace quorvel::scanner
