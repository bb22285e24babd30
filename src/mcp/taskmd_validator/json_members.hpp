#pragma once

// Lenient reads of members of agent-supplied JSON: a missing member, a value of another type or
// a container that is not an object all read as absent.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace quorvel::mcp::taskmd_validator {

inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// A JSON number written without fraction or exponent, within the signed 64-bit range.
inline std::optional<std::int64_t> integer_value(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Absent, not a string, or a string that is empty once trimmed of white space.
inline bool blank_member(const nlohmann::json& object, std::string_view key) {
  auto text = string_member(object, key);
  return !text || util::trim(*text).empty();
}

}  // namespace quorvel::mcp::taskmd_validator
