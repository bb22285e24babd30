#pragma once

// Changes under `.quorvel/` that nobody committed (the program closed before a flush, a flush
// failed, someone edited files), found with `git status --porcelain` and grouped into artifact
// commits: one per task, one for the backlog, one for every other top-level entry.

#include <filesystem>
#include <string_view>
#include <vector>

#include "sync/orchestrator_handle.hpp"

namespace quorvel::sync::orchestrator {

// Groups porcelain status output (the entries of `git status --porcelain -z -- .quorvel/`).
std::vector<ArtifactCommit> classify_porcelain(std::string_view porcelain);

// Runs git and groups what it reports. Empty when git cannot run, fails or reports nothing.
// Reads only.
std::vector<ArtifactCommit> classify_quorvel_stragglers(const std::filesystem::path& repo);

}  // namespace quorvel::sync::orchestrator
