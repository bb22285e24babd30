#pragma once

#include <string>
#include <string_view>

#include "log.hpp"
#include "util/result.hpp"

namespace quorvel::worktree::detail {

// The error of a worktree operation whose body is not written yet: logged, never a success.
inline std::unexpected<std::string> not_available(std::string_view operation) {
  std::string text = std::string(operation) + " is not available yet";
  log::warn("quorvel::worktree", text);
  return fail(std::move(text));
}

}  // namespace quorvel::worktree::detail
