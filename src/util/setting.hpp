#pragma once

#include <string>

namespace quorvel::util {

// A setting the build gives a default and the environment may replace: the variable's trimmed
// value when it is set (even to empty, which turns the setting off), else the built-in one.
std::string setting_from_env(const char* env_name, const char* built_in);

}  // namespace quorvel::util
