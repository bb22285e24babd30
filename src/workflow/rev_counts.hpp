#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvel::workflow {

// `git rev-list --count <range>` in `dir`; 0 when git fails or prints no number.
std::uint32_t count_rev_list(const std::filesystem::path& dir, std::string_view range);

// `git merge-base --is-ancestor <ancestor> <descendant>`: true for an ancestor or the same
// commit; false on any failure.
bool is_fast_forward_ancestor(const std::filesystem::path& dir, std::string_view ancestor,
                              std::string_view descendant);

}  // namespace quorvel::workflow
