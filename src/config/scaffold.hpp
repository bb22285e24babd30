#pragma once

// The .quorvel/ tree: creating it with its seed files (idempotent: only what is missing is added),
// checking an existing one, removing it on the builder's explicit confirmation, and the default
// project profile.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::scanner {
struct RepoInfo;
}

namespace quorvel::config {

struct QuorvelDirValidation {
  bool valid = false;
  std::vector<std::string> issues;

  nlohmann::ordered_json to_json() const;
};

// The seed texts, byte for byte.
extern const char* const kGitignoreSeed;
extern const char* const kDesignSystemSeed;
extern const char* const kDesignTokensSeed;
struct SeedFile {
  const char* name;
  const char* text;
};
extern const SeedFile kMemorySeeds[5];

Status scaffold_quorvel_dir(const std::filesystem::path& quorvel_dir);
// What is missing or broken in the repository's .quorvel/ (directories, config.yaml, README.md).
Result<QuorvelDirValidation> validate_quorvel_dir(const std::filesystem::path& repo);
// The builder must type the project's name (the configured repo name, else the folder's name)
// before .quorvel/ is removed. Error: "Confirmation name does not match. Expected \"{name}\"".
Status check_removal_confirmation(const std::filesystem::path& repo, const std::string& confirm_name);
std::string generate_project_md(const scanner::RepoInfo& info);

// Removes the temporary files that writes interrupted by a crash left below `quorvel_dir`: only
// names the atomic-write helper gives (".<name>.<ULID>.tmp"), only regular files last written
// more than `min_age` before `now` (a write in progress in another window is younger), never
// following links. A folder of such a name (a deleted task that a crash left set aside) is removed
// whole once it was set aside more than `min_age` before `now`. Returns how many files and folders
// were removed; what cannot be listed or removed is skipped.
std::size_t remove_stale_temp_files(const std::filesystem::path& quorvel_dir,
                                    std::chrono::system_clock::time_point now,
                                    std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace quorvel::config
