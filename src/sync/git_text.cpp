/*
 * Credentials are removed last, from the complete text, its added notes included.
 */
#include "sync/git_text.hpp"

#include "util/redact.hpp"
#include "worktree/git.hpp"

namespace quorvel::sync {

std::string git_error_text(const platform::ProcessOutput& out) {
  return util::redact_credentials(worktree::git_failure(out));
}

}  // namespace quorvel::sync
