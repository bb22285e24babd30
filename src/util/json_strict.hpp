#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/record_fields.hpp"
#include "util/result.hpp"

// Strict JSON record reading for the files under .quorvel/ (state.json, actions.json, ...).
//
// `parse` turns text into a `Node` tree with the line and column of every value; members of an
// object stay in file order with repeated keys kept, so each reader decides what a repeat means.
// Syntax errors read like "EOF while parsing an object at line 3 column 1", "trailing
// characters at line 2 column 1", "recursion limit exceeded at ...".
//
// Records are read from field tables, in file order, with the errors callers show verbatim:
// "missing field `k`", "duplicate field `k`" (also when the first value was null), "invalid type:
// string \"x\", expected u32", "invalid value: integer `-1`, expected u32", "unknown variant `x`,
// expected one of `a`, `b`", each followed by " at line L column C".
//
//   Status read_into(const json_strict::Node& n, StageState& s) {
//     return json_strict::read_object(n, "struct StageState", {
//         json_strict::required_field("status", s.status),      // an enum with its own read_into
//         json_strict::optional_field("approvedAt", s.approved_at),   // std::optional<std::string>
//         json_strict::optional_field("revision", s.revision),        // std::optional<std::uint32_t>
//     });
//   }
//   auto state = json_strict::parse_record<StateJson>(text);   // or parse() then read_into()
namespace quorvel::util::json_strict {

struct Position {
  std::uint32_t line = 0;    // 1-based; 0 for a value that was not read from text
  std::uint32_t column = 0;  // 1-based byte column
};

struct Node {
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  struct Member;

  Kind kind = Kind::Null;
  Position pos;  // first character of the value
  Position end;  // closing bracket of an array or object
  bool boolean = false;
  std::int64_t integer = 0;             // Integer: a negative whole number
  std::uint64_t unsigned_integer = 0;   // Unsigned: a whole number from 0 to 2^64-1
  double floating = 0;                  // Float: fractions, exponents and wider whole numbers
  std::string string;                   // String
  std::vector<Node> items;              // Array
  std::vector<Member> members;          // Object, file order, repeated keys kept

  bool is_null() const { return kind == Kind::Null; }
  // Last member with that key, or null.
  const Node* find(std::string_view key) const;
};

struct Node::Member {
  std::string key;
  Position pos;  // the key's opening quote
  Node value;
};

struct ParseOptions {
  std::size_t max_depth = 128;  // nested arrays and objects
};

// Parses exactly one JSON value; after it only spaces, tabs, carriage returns and line feeds may
// follow. Strings must be valid UTF-8.
Result<Node> parse(std::string_view text, const ParseOptions& options = {});

// A value already decoded (a command's argument) as a tree without positions, so the same record
// readers serve files and arguments; its errors carry no " at line L column C".
Node from_json(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------
// Typed reading.

// The found value as named in type errors (see util/json_describe.hpp).
std::string describe(const Node& node);
// `message` followed by " at line L column C" (nothing added for a position of line 0).
std::string error_at(Position pos, std::string_view message);
std::string error_at(const Node& node, std::string_view message);
std::string invalid_type_at(const Node& node, std::string_view expected);
std::string invalid_value_at(const Node& node, std::string_view expected);

Result<std::string> read_string(const Node& node);   // "a string"
Result<bool> read_bool(const Node& node);            // "a boolean"
Result<std::uint32_t> read_u32(const Node& node);    // "u32"; negative or too large: invalid value
Result<std::int64_t> read_i64(const Node& node);     // "i64"; 2^63..2^64-1: invalid value
// Any value as a free JSON value: objects sorted by key, a repeated member keeps the later value.
nlohmann::json to_json(const Node& node);

// "unknown variant `x`, expected `a`" / "... expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> names);
// Index of the enumeration name the node holds. A value that is not a string fails with "expected
// value" (how a unit variant given as a number, null or array reads).
Result<std::size_t> read_variant(const Node& node, std::initializer_list<std::string_view> names);
// The same for a tag member such as "kind": a non-string fails "invalid type: ..., expected
// variant identifier".
Result<std::size_t> read_variant_identifier(const Node& node, std::initializer_list<std::string_view> names);
// An enumeration whose values are 0, 1, ... in the order of `names`, read as `read_variant` does.
template <class E>
  requires std::is_enum_v<E>
Status read_enum(const Node& node, E& out, std::initializer_list<std::string_view> names) {
  auto index = read_variant(node, names);
  if (!index) return fail(index.error());
  out = static_cast<E>(*index);
  return ok();
}

Status read_into(const Node& node, std::string& out);
Status read_into(const Node& node, bool& out);
Status read_into(const Node& node, std::uint32_t& out);
Status read_into(const Node& node, std::int64_t& out);
Status read_into(const Node& node, nlohmann::json& out);

template <class T>
Status read_into(const Node& node, std::vector<T>& out);
template <class T>
Status read_into(const Node& node, std::optional<T>& out);
template <class T>
Status read_into(const Node& node, std::map<std::string, T>& out);
template <class T>
Status read_into(const Node& node, std::unordered_map<std::string, T>& out);

// An array read element by element with `read(const Node&, T&)`; else "..., expected a sequence".
template <class T, class F>
Status read_array(const Node& node, std::vector<T>& out, F&& read);
// An object read as a map with `read(const Node&, T&)` per value; a repeated key keeps the later
// value; else "..., expected a map".
template <class M, class F>
Status read_map(const Node& node, M& out, F&& read);

using Field = record_fields::Field<Node>;
using FieldReader = Field::Reader;

// A field read with the `read_into` overload of its type, or with a reader of its own. Whether
// null is accepted is the type's business: std::optional<T> takes null as absent, the others
// fail with their invalid-type error.
inline constexpr record_fields::FieldMaker<Node, true> required_field{};
inline constexpr record_fields::FieldMaker<Node, false> optional_field{};

// Reads a record from an object, member by member in file order: unknown keys are skipped with
// their values; a listed key seen before fails "duplicate field `k`" at that key, before its value
// is looked at; each listed value is read as met. At the end the first required key not seen, in
// table order, fails "missing field `k`" at the closing brace. Anything but an object fails
// "invalid type: {found}, expected {expected}" (e.g. "struct StateJson").
Status read_object(const Node& node, std::string_view expected, std::initializer_list<Field> fields);

// read_object, or the same fields from an array holding their values in table order (the
// sequence form of a record): more values than fields fail "invalid length N, expected fewer
// elements in array"; a required field beyond the last value fails "invalid length N, expected
// {expected} with {fields} elements"; optional fields beyond it stay as they were.
Status read_struct(const Node& node, std::string_view expected, std::initializer_list<Field> fields);

// parse() and then read_into() a default-constructed T.
template <class T>
Result<T> parse_record(std::string_view text, const ParseOptions& options = {});

// ---------------------------------------------------------------------------------------------

template <class T, class F>
Status read_array(const Node& node, std::vector<T>& out, F&& read) {
  if (node.kind != Node::Kind::Array) return fail(invalid_type_at(node, "a sequence"));
  return record_fields::read_items(node.items, out, read);
}

template <class M, class F>
Status read_map(const Node& node, M& out, F&& read) {
  if (node.kind != Node::Kind::Object) return fail(invalid_type_at(node, "a map"));
  M map;
  for (const Node::Member& m : node.members) {
    typename M::mapped_type value{};
    if (Status s = read(m.value, value); !s) return s;
    map.insert_or_assign(m.key, std::move(value));
  }
  out = std::move(map);
  return ok();
}

template <class T>
Status read_into(const Node& node, std::vector<T>& out) {
  return read_array(node, out, [](const Node& item, T& value) { return read_into(item, value); });
}

template <class T>
Status read_into(const Node& node, std::optional<T>& out) {
  return record_fields::read_optional(node, out);
}

template <class T>
Status read_into(const Node& node, std::map<std::string, T>& out) {
  return read_map(node, out, [](const Node& item, T& value) { return read_into(item, value); });
}

template <class T>
Status read_into(const Node& node, std::unordered_map<std::string, T>& out) {
  return read_map(node, out, [](const Node& item, T& value) { return read_into(item, value); });
}

template <class T>
Result<T> parse_record(std::string_view text, const ParseOptions& options) {
  auto node = parse(text, options);
  if (!node) return fail(node.error());
  T value{};
  if (Status s = read_into(*node, value); !s) return fail(s.error());
  return value;
}

}  // namespace quorvel::util::json_strict
