#pragma once

#include <nlohmann/json.hpp>

#include <string>

// How a JSON value is named in type-mismatch messages, e.g.
//   invalid type: null, expected a string
//   invalid type: integer `5`, expected a boolean
//   invalid value: integer `-1`, expected u32
namespace quorvel::util {

template <class BasicJson>
std::string describe_json_value(const BasicJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

inline std::string invalid_type(const std::string& described, const std::string& expected) {
  return "invalid type: " + described + ", expected " + expected;
}

inline std::string invalid_value(const std::string& described, const std::string& expected) {
  return "invalid value: " + described + ", expected " + expected;
}

}  // namespace quorvel::util
