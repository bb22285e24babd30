#pragma once

// Findings of the checks that run on what agents submit through the task-content tools (stage
// Markdown, review payloads, architecture payloads) before anything is written, and the error
// text the tools hand back so the agent can correct its submission and call again.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mcp::taskmd_validator {

struct ValidationError {
  std::string code;     // a fixed snake_case identifier
  std::string message;  // one line: what is wrong
  std::string hint;     // how to fix it

  bool operator==(const ValidationError&) const = default;
};

// The findings of one check, in the order the rules fired; empty when the submission passes.
using ValidationErrors = std::vector<ValidationError>;

inline void append_error(ValidationErrors& errors, std::string_view code, std::string message, std::string hint) {
  errors.push_back(ValidationError{std::string(code), std::move(message), std::move(hint)});
}

// "ERR_TASKMD_STRUCTURE: ", the findings as a compact JSON array of {"code","hint","message"},
// a blank line, then "- {message} ({code})\n  Hint: {hint}\n" per finding.
std::string format_errors(const ValidationErrors& errors);

}  // namespace quorvel::mcp::taskmd_validator
