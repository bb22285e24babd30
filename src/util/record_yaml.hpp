#pragma once

// The YAML side of record tables (util/record.hpp): the same table that reads and writes a
// record as JSON reads it from a YAML mapping (util/yaml.hpp's rules and rejection texts) and
// writes it as a YAML mapping with its keys in table order. Apart from record.hpp so records
// that are only JSON do not pull the YAML reader in.
//
//   constexpr auto kIssue = record::table<LinkedIssue>(
//       "struct LinkedIssue", record::required("system", &LinkedIssue::system),
//       record::optional("url", &LinkedIssue::url, record::Write::WhenSet));
//   Status read_into(const yaml::Node& n, LinkedIssue& out) { return record::read_yaml(n, out, kIssue); }
//   yaml::Value to_yaml(const LinkedIssue& issue) { return record::write_yaml(issue, kIssue); }

#include <string>
#include <type_traits>
#include <utility>

#include "util/record.hpp"
#include "util/yaml.hpp"

namespace quorvel::util::record {

// The YAML form of one value: optionals as their value or null, lists item by item, texts as
// strings (quoted by the emitter wherever they would read back as something else), numbers and
// booleans as themselves, a type with its own `to_yaml` (found beside the type) by that.
template <class T>
yaml::Value yaml_value(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    return value ? yaml_value(*value) : yaml::Value::null();
  } else if constexpr (detail::IsVector<T>::value) {
    yaml::Value out = yaml::Value::sequence();
    for (const auto& item : value) out.push(yaml_value(item));
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return yaml::Value::from_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return yaml::Value::from_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return yaml::Value::from_uint(value);
  } else if constexpr (std::is_integral_v<T>) {
    return yaml::Value::from_int(value);
  } else {
    return to_yaml(value);
  }
}

// The record as a YAML mapping with its keys in table order.
template <class R, class... Fields>
yaml::Value write_yaml(const R& record, const Table<R, Fields...>& table) {
  yaml::Value out = yaml::Value::mapping();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              static_assert(!std::remove_cvref_t<decltype(field)>::kOwnWriter,
                            "a field's own written form is JSON; give its type a to_yaml instead");
              const auto& value = record.*(field.member);
              if (field.write == Write::WhenSet && !detail::holds_something(value)) return;
              out.set(std::string(field.key), yaml_value(value));
            }(),
            ...);
      },
      table.fields);
  return out;
}

// The record read by its table from a mapping (an empty document reads as an empty mapping);
// `out` changes only when the whole record read.
template <class R, class... Fields>
Status read_yaml(const yaml::Node& node, R& out, const Table<R, Fields...>& table) {
  using yaml::read_into;
  R value{};
  Status read = std::apply(
      [&](const auto&... field) {
        static_assert(!(std::remove_cvref_t<decltype(field)>::kOwnReader || ...),
                      "a field's own reader is JSON; give its type a read_into for YAML instead");
        return yaml::read_mapping(
            node, table.name,
            {yaml::Field{field.key, field.presence == Presence::Required,
                         [&target = value.*(field.member)](const yaml::Node& n) { return read_into(n, target); },
                         field.alias}...});
      },
      table.fields);
  if (!read) return read;
  out = std::move(value);
  return ok();
}

}  // namespace quorvel::util::record
