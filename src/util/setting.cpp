/*
 * Reads a setting from the environment, where a set but empty variable still overrides the
 * built-in.
 */
#include "util/setting.hpp"

#include <cstdlib>

#include "util/utf8.hpp"

namespace quorvel::util {

std::string setting_from_env(const char* env_name, const char* built_in) {
  if (const char* raw = std::getenv(env_name)) return trim_copy(raw);
  return trim_copy(built_in);
}

}  // namespace quorvel::util
