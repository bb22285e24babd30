#pragma once

// The .quorvel/ tree: creating it with its seed files (idempotent: only what is missing is added),
// checking an existing one, removing it on the builder's explicit confirmation, and the default
// project profile.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}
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
Result<QuorvelDirValidation> validate_quorvel_dir(state::AppState& state);
Status remove_quorvel_dir(const std::string& confirm_name, state::AppState& state);
std::string generate_project_md(const scanner::RepoInfo& info);

}  // namespace quorvel::config
