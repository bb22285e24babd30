#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/record_fields.hpp"
#include "util/result.hpp"

// YAML for the files we own (config.yaml, task.md front matter, backlog items).
//
// Reading: `parse` turns text into a `Node` tree that keeps each node's position, its scalar text as
// written and whether it was plain or quoted; repeated keys stay in the tree. Typed readers then
// walk it: `read_mapping` reads a record from a field table in document order (unknown keys
// skipped, a listed key given twice fails with "duplicate field `k`", missing required keys fail
// with "missing field `k`" in table order), and `read_into` overloads read values by their C++ type.
//
//   Status read_into(const yaml::Node& n, RepoConfig& r) {
//     return yaml::read_mapping(n, "struct RepoConfig", {
//         yaml::optional_field("name", r.name),            // std::optional<std::string>
//         yaml::optional_field("languages", r.languages),  // std::optional<std::vector<std::string>>
//     });
//   }
//   auto root = yaml::parse(text);  if (!root) ...;  ConfigFile f;  auto st = read_into(*root, f);
//
// Writing: build a `Value` tree and `emit` it, or format single scalars with `yaml_scalar`.
namespace quorvel::util::yaml {

// ---------------------------------------------------------------------------------------------
// Generic value: the emitter's input, and what an opaque section ("any YAML value") is read as.

struct Value {
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Sequence, Mapping };
  struct Entry;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;           // String: the text; Integer/Float: the number in plain YAML notation
  std::vector<Value> items;   // Sequence
  std::vector<Entry> entries;  // Mapping, in order

  static Value null();
  static Value from_bool(bool b);
  static Value from_int(std::int64_t n);
  static Value from_uint(std::uint64_t n);
  static Value from_double(double d);
  static Value from_string(std::string s);
  static Value string_or_null(const std::optional<std::string>& s);
  static Value strings(const std::vector<std::string>& list);  // a sequence of texts
  static Value sequence();
  static Value mapping();

  // Appends to a mapping (keys are not checked for repeats) or a sequence; returns *this.
  Value& set(std::string key, Value value);
  Value& push(Value value);
  // First entry with that key, or null.
  const Value* find(std::string_view key) const;

  bool is_null() const { return kind == Kind::Null; }
  friend bool operator==(const Value& a, const Value& b);
};

struct Value::Entry {
  std::string key;
  Value value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// JSON crossings of opaque values. Mappings become objects (a repeated key keeps the last value);
// numbers that do not fit a JSON number become null.
nlohmann::json to_json(const Value& value);
Value from_json(const nlohmann::json& json);

// ---------------------------------------------------------------------------------------------
// Emitter: byte-stable block YAML.

// The whole document, ending with a line feed: mappings indented by two spaces, sequences as
// "- " lines at their key's indentation, empty collections as `[]` / `{}`, null as `null`.
std::string emit(const Value& document);

// One scalar that reads back as exactly `text`: plain when that is unambiguous, else single-quoted,
// and double-quoted with escapes when it holds line breaks or other control characters, so a value
// can never end its line or start another key. Invalid UTF-8 is replaced by U+FFFD.
std::string yaml_scalar(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Reader tree.

struct Mark {
  int line = 0;    // 1-based; 0 when unknown (an empty document)
  int column = 0;  // 1-based byte column
};

struct Node {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
  enum class Style : std::uint8_t { Plain, Quoted };  // Quoted: single, double, literal or folded
  struct Entry;

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  std::string tag;   // explicit tag as resolved by the parser ("tag:yaml.org,2002:str"), else empty
  std::string text;  // scalar text; a null is kept as written: "", "~", "null", "Null" or "NULL"
  Mark mark;
  std::vector<Node> items;     // Sequence
  std::vector<Entry> entries;  // Mapping, document order, repeated keys kept

  bool is_scalar() const { return kind == Kind::Scalar; }
  // A plain empty, `~`, `null`, `Null` or `NULL` scalar (or one tagged !!null).
  bool is_null() const;
  // A plain scalar with no text: what an empty document or a key with nothing after it holds.
  bool is_empty_plain() const;
};

struct Node::Entry {
  Node key;
  Node value;
};

struct ParseLimits {
  std::size_t max_depth = 128;             // nested collections
  std::size_t max_alias_nodes = 100'000;   // nodes copied for anchors and aliases, in all
  // Bytes of text (scalars, keys and tags) those copies hold, in all: an alias of one long text is
  // a single node, yet each copy costs its whole length.
  std::size_t max_alias_bytes = 16 << 20;
};

// Parses one YAML document (an empty text is an empty plain scalar). Fails on malformed YAML,
// invalid UTF-8, more than one document, nesting deeper than the limit, and alias expansion beyond
// the limit. Errors end with " at line L column C" when the position is known.
Result<Node> parse(std::string_view text, const ParseLimits& limits = {});

// ---------------------------------------------------------------------------------------------
// Typed reading.

// The reader's name for what a node holds, as used in "invalid type: {}, expected {}":
// null, boolean `true`, integer `5`, floating point `1.5`, string "text", sequence, map.
std::string describe(const Node& node);
// `message` followed by the node's position.
std::string error_at(const Node& node, std::string_view message);
std::string invalid_type_at(const Node& node, std::string_view expected);

Result<std::string> read_text(const Node& node);        // any scalar, its text as written
Result<bool> read_bool(const Node& node);               // true/True/TRUE/false/False/FALSE, plain
Result<std::uint32_t> read_u32(const Node& node);       // plain integer 0..4294967295
Result<Value> read_value(const Node& node);             // any value, plain scalars resolved

Status read_into(const Node& node, std::string& out);
Status read_into(const Node& node, bool& out);
Status read_into(const Node& node, std::uint32_t& out);
Status read_into(const Node& node, Value& out);

template <class T>
Status read_into(const Node& node, std::vector<T>& out);
template <class T>
Status read_into(const Node& node, std::optional<T>& out);

// Reads a sequence element by element with `read`; anything else fails "..., expected a sequence".
template <class T, class F>
Status read_sequence(const Node& node, std::vector<T>& out, F&& read);

using Field = record_fields::Field<Node>;
using FieldReader = Field::Reader;

// A field read with the `read_into` overload of its type, or with a reader of its own.
inline constexpr record_fields::FieldMaker<Node, true> required_field{};
inline constexpr record_fields::FieldMaker<Node, false> optional_field{};

// Reads a record. A mapping is read entry by entry in document order: a key must be a scalar
// ("invalid type: map, expected field identifier"), unknown keys are skipped with their values,
// a listed key seen before fails "duplicate field `k`" before its value is looked at, and each
// listed value is read as met. Then the first required key not seen, in table order, fails
// "missing field `k`". An empty plain scalar reads as an empty mapping; any other node fails
// "invalid type: {found}, expected {expected}" (e.g. "struct TaskFrontmatter").
Status read_mapping(const Node& node, std::string_view expected, std::initializer_list<Field> fields);

// ---------------------------------------------------------------------------------------------

template <class T, class F>
Status read_sequence(const Node& node, std::vector<T>& out, F&& read) {
  if (node.kind != Node::Kind::Sequence) return fail(invalid_type_at(node, "a sequence"));
  return record_fields::read_items(node.items, out, read);
}

template <class T>
Status read_into(const Node& node, std::vector<T>& out) {
  return read_sequence(node, out, [](const Node& item, T& value) { return read_into(item, value); });
}

// Null forms (plain empty, ~, null, Null, NULL) read as absent; anything else as T.
template <class T>
Status read_into(const Node& node, std::optional<T>& out) {
  return record_fields::read_optional(node, out);
}

}  // namespace quorvel::util::yaml
