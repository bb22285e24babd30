#pragma once

#include <string>

#include "platform/process.hpp"

namespace quorvel::sync {

// The error text of a finished git command as the sync stores, shows and logs it: its standard
// error decoded and trimmed (with a note when it ran out of time), credentials removed.
std::string git_error_text(const platform::ProcessOutput& out);

}  // namespace quorvel::sync
