#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::util {

// The text, or null when there is none.
inline nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace quorvel::util
