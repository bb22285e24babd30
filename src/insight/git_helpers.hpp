#pragma once

// Read-only git questions the page asks: the branches to choose a base from and the checked-out
// branch. Git failures give empty or null answers, never errors.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::insight {

// Local branches and origin's remote-tracking branches, "origin/" removed, "HEAD" dropped, each
// name once, sorted by bytes.
std::vector<std::string> list_branches(const std::filesystem::path& repo);

// The checked-out branch; none when git fails or the checkout is detached.
std::optional<std::string> head_branch(const std::filesystem::path& repo);

}  // namespace quorvel::insight
