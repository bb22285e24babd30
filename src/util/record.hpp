#pragma once

// A record described once. Its table of fields, one entry per key in the order the key is
// written, drives both the strict reader (util/json_strict.hpp: the same required/optional rules
// and rejection texts as a field list written out by hand) and the writer, so a key's name,
// whether it is required and where it stands in the written object cannot drift apart.
//
// The table lives in the record's .cpp, beside the `read_into` and `to_json` it serves, so a
// record's header needs nothing from here:
//
//   constexpr auto kInsight = record::table<ChatInsight>(
//       "struct ChatInsight", record::required("id", &ChatInsight::id),
//       record::optional("fileRefs", &ChatInsight::file_refs));
//   Status read_into(const json_strict::Node& n, ChatInsight& out) { return record::read(n, out, kInsight); }
//   OJson to_json(const ChatInsight& insight) { return record::write(insight, kInsight); }
//
// A record that may also be given as an array of its values in table order (the sequence form)
// is made with `record::sequence_table` instead.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_strict.hpp"

namespace quorvel::util::record {

using OJson = nlohmann::ordered_json;

enum class Presence : std::uint8_t { Required, Optional };
// Whether a field is written when it holds nothing (an empty optional, list or map; a JSON null;
// a false flag):
// as null or an empty value (Always), or not at all (WhenSet).
enum class Write : std::uint8_t { Always, WhenSet };
enum class Shape : std::uint8_t { Object, ObjectOrSequence };

template <class R, class M, bool OwnWriter = false, bool OwnReader = false>
struct Field {
  static constexpr bool kOwnWriter = OwnWriter;
  static constexpr bool kOwnReader = OwnReader;

  std::string_view key;
  M R::*member;
  Presence presence = Presence::Required;
  Write write = Write::Always;
  std::string_view alias{};  // a second spelling the reader accepts; the writer uses `key`
  // The field's written form where it differs from its value's usual one (OwnWriter only).
  OJson (*write_as)(const M&) = nullptr;
  // The field's reader where its value's usual one does not check enough (OwnReader only).
  Status (*read_as)(const json_strict::Node&, M&) = nullptr;

  // The same field, also read under `other`.
  constexpr Field also_read_as(std::string_view other) const {
    Field f = *this;
    f.alias = other;
    return f;
  }
  // The same field, written by `as` instead of its value's usual form.
  constexpr Field<R, M, true, OwnReader> written_as(OJson (*as)(const M&)) const {
    return {key, member, presence, write, alias, as, read_as};
  }
  // The same field, read by `as` instead of its value's usual reader.
  constexpr Field<R, M, OwnWriter, true> read_by(Status (*as)(const json_strict::Node&, M&)) const {
    return {key, member, presence, write, alias, write_as, as};
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, Presence::Required, Write::Always};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member, Write write = Write::Always) {
  return Field<R, M>{key, member, Presence::Optional, write};
}

template <class R, class... Fields>
struct Table {
  std::string_view name;  // how type errors name the record, e.g. "struct ChatRecord"
  Shape shape;
  std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr Table<R, Fields...> table(std::string_view name, Fields... fields) {
  return {name, Shape::Object, std::tuple{fields...}};
}
template <class R, class... Fields>
constexpr Table<R, Fields...> sequence_table(std::string_view name, Fields... fields) {
  return {name, Shape::ObjectOrSequence, std::tuple{fields...}};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V>
struct IsStringMap<std::map<std::string, V>> : std::true_type {};

template <class T>
bool holds_something(const T& value) {
  if constexpr (std::is_same_v<T, std::optional<nlohmann::json>>)
    return value.has_value() && !value->is_null();  // a null would read back as absent
  else if constexpr (IsOptional<T>::value)
    return value.has_value();
  else if constexpr (std::is_same_v<T, bool>)
    return value;
  else if constexpr (requires { value.empty(); })
    return !value.empty();
  else
    return true;
}

}  // namespace detail

// The written form of one value: optionals as their value or null, lists and string-keyed maps
// element by element, free JSON values keeping their member order, a type with its own `to_json`
// (found beside the type) by that, an enumeration by its `to_string`, anything else as nlohmann
// converts it.
template <class T>
OJson value_json(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    return value ? value_json(*value) : OJson(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    OJson out = OJson::array();
    for (const auto& item : value) out.push_back(value_json(item));
    return out;
  } else if constexpr (detail::IsStringMap<T>::value) {
    OJson out = OJson::object();
    for (const auto& [k, v] : value) out[k] = value_json(v);
    return out;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return OJson(value);
  } else if constexpr (requires { to_json(value); }) {
    return OJson(to_json(value));
  } else if constexpr (std::is_enum_v<T> && requires { to_string(value); }) {
    return OJson(std::string(to_string(value)));
  } else {
    return OJson(value);
  }
}

// A reader for a field whose null means the same as its absence: the member's default value.
//   record::optional("labels", &Item::labels).read_by(record::null_as_default)
template <class M>
Status null_as_default(const json_strict::Node& node, M& out) {
  using json_strict::read_into;
  if (!node.is_null()) return read_into(node, out);
  out = M{};
  return ok();
}

// The record as a JSON object with its keys in table order.
template <class R, class... Fields>
OJson write(const R& record, const Table<R, Fields...>& table) {
  OJson out = OJson::object();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& value = record.*(field.member);
              if (field.write == Write::WhenSet && !detail::holds_something(value)) return;
              if constexpr (std::remove_cvref_t<decltype(field)>::kOwnWriter)
                out[std::string(field.key)] = field.write_as(value);
              else
                out[std::string(field.key)] = value_json(value);
            }(),
            ...);
      },
      table.fields);
  return out;
}

// The record read by its table from an object (or, for a sequence table, also from an array of
// its values); `out` changes only when the whole record read.
template <class R, class... Fields>
Status read(const json_strict::Node& node, R& out, const Table<R, Fields...>& table) {
  using json_strict::read_into;
  R value{};
  Status read = std::apply(
      [&](const auto&... field) {
        const std::initializer_list<json_strict::Field> fields{json_strict::Field{
            field.key, field.presence == Presence::Required,
            [&target = value.*(field.member), &field](const json_strict::Node& n) {
              if constexpr (std::remove_cvref_t<decltype(field)>::kOwnReader) return field.read_as(n, target);
              else return read_into(n, target);
            },
            field.alias}...};
        if (table.shape == Shape::Object) return json_strict::read_object(node, table.name, fields);
        return json_strict::read_struct(node, table.name, fields);
      },
      table.fields);
  if (!read) return read;
  out = std::move(value);
  return ok();
}

}  // namespace quorvel::util::record
