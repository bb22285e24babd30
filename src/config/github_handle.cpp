/*
 * Checks a GitHub login in one pass over its bytes and returns the same error for every failure.
 */
#include "config/github_handle.hpp"

#include <cctype>

namespace quorvel::config {

Status validate_github_handle(std::string_view handle) {
  auto invalid = [] { return fail("must be a valid GitHub username"); };
  if (handle.empty() || handle.size() > 39) return invalid();
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 128; };
  if (!alnum(handle.front())) return invalid();
  for (std::size_t i = 1; i < handle.size(); ++i) {
    char c = handle[i];
    if (alnum(c)) continue;
    // Refuses a last or doubled hyphen: "a-" and "a--b" fail, "a-b" passes.
    if (c != '-' || i + 1 == handle.size() || handle[i - 1] == '-') return invalid();
  }
  return ok();
}

}  // namespace quorvel::config
