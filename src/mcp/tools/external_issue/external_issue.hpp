#pragma once

// Reading an issue from an outside tracker through the tracker's own command-line program
// (gh, glab, linear, jira), signed in on the builder's machine. Every outcome of running the
// program reaches the agent as an ordinary text; only bad arguments are errors.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace quorvel::mcp::tools {

inline constexpr std::chrono::milliseconds kTrackerTimeLimit{30000};

struct ExternalIssueOptions {
  // The tracker program is stopped (its whole process group) when this passes.
  std::chrono::milliseconds time_limit = kTrackerTimeLimit;
};

// The tool's logic: the arguments "source_system", "source_id" and "source_url" in, the text for
// the agent out ("Fetched ..." or "Failed to fetch ..."), or an argument error.
Result<std::string> fetch_external_issue_core(const nlohmann::json& args, const ExternalIssueOptions& options = {});

// Runs `program` with `args` (no shell, no terminal, standard input empty, git never prompting)
// and returns its standard output, or the failure text the agent is shown.
Result<std::string> run_cli_command(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds time_limit);

// "org/repo" from a github.com web address, or nothing.
std::optional<std::string> extract_github_repo(std::string_view url);
// The project path ("group/sub/project") from any GitLab issue address ".../-/issues/N", or nothing.
std::optional<std::string> extract_gitlab_project(std::string_view url);

// An id is passed to the tracker as one argument word: it must not read as an option or hold
// white space or control characters.
bool is_safe_source_id(std::string_view id);

}  // namespace quorvel::mcp::tools
