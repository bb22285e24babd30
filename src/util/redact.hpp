#pragma once

#include <string>
#include <string_view>

namespace quorvel::util {

// Removes credentials from remote URLs in a text: after every "://", the characters up to the
// next "@" become "<credentials-redacted>" (the "@" and what follows stay). A tab, space, double
// or single quote, "#", "/" or "?" before any "@" means that URL carries none. Never fails.
std::string redact_credentials(std::string_view text);

}  // namespace quorvel::util
