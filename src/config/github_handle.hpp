#pragma once

#include <string_view>

#include "util/result.hpp"

namespace quorvel::config {

// A GitHub login: 1 to 39 ASCII letters, digits or single inner hyphens, not starting with a
// hyphen. Error: "must be a valid GitHub username".
Status validate_github_handle(std::string_view handle);

}  // namespace quorvel::config
