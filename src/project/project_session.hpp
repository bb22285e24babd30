#pragma once

// Opening, initialising and switching the project of this window.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "scanner/scanner.hpp"
#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::project {

Result<scanner::RepoInfo> open_project(const std::string& path, std::shared_ptr<platform::shell::AppHandle> app,
                                       state::AppState& state);
// Announced while initialising: "quorvel:init-progress" {"path", "step"}, the step one of
// "scaffold", "scan", "services", "analysis" (the sign-in probe and the analysis agents' start).
inline constexpr const char* kInitProgressEvent = "quorvel:init-progress";
Status init_quorvel(const std::string& path, std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state);
Result<scanner::RepoInfo> switch_project(const std::string& path, std::shared_ptr<platform::shell::AppHandle> app,
                                         state::AppState& state);

// Hands the project's uncommitted .quorvel/ files to the sync orchestrator, once per opening.
void enqueue_scaffold_baseline_commit_if_needed(const std::filesystem::path& repo, state::AppState& state);

// Paths are the same project when their components match: repeated or trailing separators and
// "." components do not count; ".." is not resolved and letter case matters.
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b);


}  // namespace quorvel::project
