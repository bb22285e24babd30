#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::util {

// The value, or null when there is none.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The text, or null when there is none.
inline nlohmann::ordered_json optional_text(const std::optional<std::string>& s) { return or_null(s); }

}  // namespace quorvel::util
