/*
 * Turns a Value tree into block YAML text and converts Value trees to and from JSON. emit walks
 * the tree through emit_mapping and emit_sequence, which call each other for nested blocks and
 * append to one shared output string; whatever fits on one line goes through scalar_text. Strings
 * and mapping keys pass through yaml_scalar, which picks the plain, single-quoted or double-quoted
 * form. The kind field decides which of a Value's other fields is written, so the factories set it
 * together with the matching content.
 */
#include <cmath>
#include <cstdio>
#include <regex>

#include "util/utf8.hpp"
#include "util/yaml.hpp"
#include "util/yaml_scalars.hpp"

namespace quorvel::util::yaml {
namespace {

// Characters that may not start a plain scalar (YAML indicators), plus the space.
constexpr std::size_t kMaxImplicitKey = 1000;

// Only the first character is tested against this set, so "a-b" may stay plain. It is stricter
// than YAML, which lets a dash start a plain scalar when a non-space follows: "-a" is written as
// '-a'.
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` ";

// Code points that must not appear raw in the output: C0 and C1 controls, DEL, the Unicode line
// and paragraph separators, the byte order mark and two noncharacters. Line breaks would split the
// scalar, and the reader's check_characters refuses most of the others. Tab and line feed count
// too, so text holding either is double-quoted.
bool needs_escape(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0xFFFE || c == 0xFFFF;
}

bool has_escapable(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(text, i, c);
    if (n == 0) return true;  // not reached: the text was made valid before
    if (needs_escape(c)) return true;
    i += n;
  }
  return false;
}

// Forms that YAML 1.1 readers resolve to something other than text, beyond the 1.2 core schema
// handled by scalars::classify. Quoting them costs nothing and keeps the files readable the same
// way by older tools.
bool yaml11_special(std::string_view s) {
  // Compared whole and in exactly these spellings, so "yes" is quoted while "yes please" stays
  // plain. "<<" is the YAML 1.1 merge key.
  static const char* const kWords[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                       "on", "On", "ON", "off", "Off", "OFF", "<<", "="};
  for (const char* w : kWords)
    if (s == w) return true;
  // The length cap keeps the regular expression on short input, and the first-character test skips
  // it for ordinary words.
  if (s.empty() || s.size() > 64) return false;
  const char c0 = s[0];
  if (!(std::isdigit(static_cast<unsigned char>(c0)) || c0 == '-' || c0 == '+' || c0 == '.')) return false;
  // Never destroyed: a detached thread (a groomer's monitor marking its item) can still write YAML
  // while the program's statics are torn down at exit.
  static const auto& number = *new const std::regex(
      R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)"
      R"(|[-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*)");
  // The whole text must match. For example "12:30" fits the base-60 integer form, which a YAML 1.1
  // reader would turn into 750, so it gets quoted.
  return std::regex_match(s.begin(), s.end(), number);
}

// Decides whether text can stand without quotes. Expects text already found free of escapable
// characters, so tabs and line breaks are not looked for here.
bool plain_safe(std::string_view s) {
  if (s.empty()) return false;
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  // A trailing space would be dropped on reading, and a trailing colon would turn the text into a
  // key.
  if (s.back() == ' ' || s.back() == ':') return false;
  // Inside a plain scalar ": " starts a value and " #" starts a comment. Commas and brackets are
  // harmless after the first character because non-empty collections are written in block style,
  // never in flow style.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  // A line starting with "..." can end the document. The matching "---" is already refused by its
  // leading dash.
  if (s.starts_with("...")) return false;
  // Text such as "true", "null" or "42" would read back as another type, so it has to be quoted to
  // stay a string.
  if (scalars::classify(s) != scalars::Kind::String) return false;
  if (yaml11_special(s)) return false;
  return true;
}

// Doubling the quote is the only escape this style has: "- it's" becomes '- it''s'. Line breaks
// cannot be expressed exactly, so yaml_scalar sends such text to double_quoted first.
std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(s, i, c);
    if (n == 0) {  // not reached: the text was made valid before
      c = 0xFFFD;
      n = 1;
    }
    char buf[12];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0x00: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      default:
        if (c < 0x100 && needs_escape(c)) {
          std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
          out += buf;
        } else if (needs_escape(c)) {
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          // Copies the character's original n bytes, so printable non-ASCII text stays readable
          // instead of being escaped.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// A Float may hold integer notation, because read_value stores integers beyond 64 bits as Float
// with their digits kept. An Integer holding "1.5" fails the check and is written as '1.5'.
std::string number_text(const Value& v) {
  const scalars::Kind k = scalars::classify(v.text);
  const bool valid = v.kind == Value::Kind::Integer ? k == scalars::Kind::Integer
                                                    : (k == scalars::Kind::Float || k == scalars::Kind::Integer);
  // A number with a text that would not read back as a number is written as text, never raw.
  return valid ? v.text : yaml_scalar(v.text);
}

// The "[]" and "{}" results are right only for empty collections; callers test is_block first and
// send the others to the block emitters.
std::string scalar_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return v.boolean ? "true" : "false";
    case Value::Kind::Integer:
    case Value::Kind::Float: return number_text(v);
    case Value::Kind::String: return yaml_scalar(v.text);
    case Value::Kind::Sequence: return "[]";
    case Value::Kind::Mapping: return "{}";
  }
  return "null";
}

bool is_block(const Value& v) {
  return (v.kind == Value::Kind::Mapping && !v.entries.empty()) || (v.kind == Value::Kind::Sequence && !v.items.empty());
}

// Where a block's first line starts: on a line of its own, or after a "- " already written.
enum class FirstLine { Indented, AfterDash };

void emit_sequence(std::string& out, const Value& v, std::size_t indent, FirstLine first_line);

// Writes one entry after another, each ending in a line feed. With AfterDash the first entry gets
// no indentation, since the "- " already fills those two columns: at indent 2 the result is "- a:
// 1", then "  b: 2".
void emit_mapping(std::string& out, const Value& v, std::size_t indent, FirstLine first_line) {
  bool first = true;
  for (const Value::Entry& e : v.entries) {
    if (!(first && first_line == FirstLine::AfterDash)) out.append(indent, ' ');
    first = false;
    const std::string key = yaml_scalar(e.key);
    // Measures the key as written, including quotes and escapes, since that is the length a reader
    // sees.
    if (key.size() > kMaxImplicitKey) {
      // Readers refuse implicit keys past 1024 characters; the explicit form has no limit.
      out += "? " + key + "\n";
      out.append(indent, ' ');
      out += ':';
      if (is_block(e.value)) {
        out += '\n';
        if (e.value.kind == Value::Kind::Mapping) emit_mapping(out, e.value, indent + 2, FirstLine::Indented);
        else emit_sequence(out, e.value, indent + 2, FirstLine::Indented);
      } else {
        out += ' ';
        out += scalar_text(e.value);
        out += '\n';
      }
      continue;
    }
    out += key;
    out += ':';
    if (e.value.kind == Value::Kind::Mapping && is_block(e.value)) {
      out += '\n';
      emit_mapping(out, e.value, indent + 2, FirstLine::Indented);
    } else if (e.value.kind == Value::Kind::Sequence && is_block(e.value)) {
      out += '\n';
      // The sequence keeps its key's indentation, as the dash alone marks it as the value. A
      // nested mapping needs two more columns, or its keys would join the parent.
      emit_sequence(out, e.value, indent, FirstLine::Indented);
    } else {
      out += ' ';
      out += scalar_text(e.value);
      out += '\n';
    }
  }
}

void emit_sequence(std::string& out, const Value& v, std::size_t indent, FirstLine first_line) {
  bool first = true;
  for (const Value& item : v.items) {
    if (!(first && first_line == FirstLine::AfterDash)) out.append(indent, ' ');
    first = false;
    out += "- ";
    if (item.kind == Value::Kind::Mapping && is_block(item)) {
      emit_mapping(out, item, indent + 2, FirstLine::AfterDash);
    } else if (item.kind == Value::Kind::Sequence && is_block(item)) {
      // An inner sequence begins on the same line, giving "- - a", and its later items line up two
      // columns further in.
      emit_sequence(out, item, indent + 2, FirstLine::AfterDash);
    } else {
      out += scalar_text(item);
      out += '\n';
    }
  }
}

// A value of `kind` holding `text` (empty for a collection).
Value value_of_kind(Value::Kind kind, std::string text = {}) {
  Value v;
  v.kind = kind;
  v.text = std::move(text);
  return v;
}

}  // namespace

// ---- Value

Value Value::null() { return Value{}; }

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

Value Value::from_int(std::int64_t n) { return value_of_kind(Kind::Integer, std::to_string(n)); }

Value Value::from_uint(std::uint64_t n) { return value_of_kind(Kind::Integer, std::to_string(n)); }

Value Value::from_double(double d) {
  if (std::isnan(d)) return value_of_kind(Kind::Float, ".nan");
  if (std::isinf(d)) return value_of_kind(Kind::Float, d < 0 ? "-.inf" : ".inf");
  // The JSON writer gives digits that read back as the same double and keeps a fraction on whole
  // numbers, so 1.0 becomes "1.0" and stays a float. It would print "null" for NaN and infinities,
  // hence the branches above.
  return value_of_kind(Kind::Float, nlohmann::json(d).dump());
}

Value Value::from_string(std::string s) { return value_of_kind(Kind::String, std::move(s)); }

Value Value::string_or_null(const std::optional<std::string>& s) { return s ? from_string(*s) : null(); }

Value Value::strings(const std::vector<std::string>& list) {
  Value v = sequence();
  v.items.reserve(list.size());
  for (const std::string& s : list) v.items.push_back(from_string(s));
  return v;
}

Value Value::sequence() { return value_of_kind(Kind::Sequence); }

Value Value::mapping() { return value_of_kind(Kind::Mapping); }

// Does not change kind. Entries added to a Value that is not a mapping are left out by emit and
// to_json. The returned reference is the mapping itself, so calls can be chained.
Value& Value::set(std::string key, Value value) {
  entries.push_back({std::move(key), std::move(value)});
  return *this;
}

Value& Value::push(Value value) {
  items.push_back(std::move(value));
  return *this;
}

// The pointer refers into entries, so a later set may invalidate it. With repeated keys this finds
// the first, whereas to_json keeps the last.
const Value* Value::find(std::string_view key) const {
  for (const Entry& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers compare by notation, so "1.0" and "1.00" differ, and mappings with the same entries in
  // another order are unequal.
  return a.kind == b.kind && a.boolean == b.boolean && a.text == b.text && a.items == b.items && a.entries == b.entries;
}

nlohmann::json to_json(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Boolean: return value.boolean;
    case Value::Kind::Integer:
      if (scalars::is_int(value.text)) {
        scalars::Integer n = scalars::parse_int(value.text);
        if (!n.overflow) {
          if (!n.negative || n.magnitude == 0) return n.magnitude;
          // The lowest int64 has magnitude INT64_MAX + 1. Subtracting from zero in unsigned
          // arithmetic avoids signed overflow: magnitude 5 wraps to 2^64 - 5, which converts to
          // -5. Larger magnitudes fall through and become a double, with possible loss of
          // precision.
          if (n.magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
            return static_cast<std::int64_t>(0 - n.magnitude);
        }
      }
      [[fallthrough]];
    case Value::Kind::Float: {
      auto d = scalars::parse_float(value.text);
      // JSON has no NaN or infinity, so these become null, as does text that does not parse as a
      // number.
      if (d && std::isfinite(*d)) return *d;
      return nullptr;
    }
    case Value::Kind::String: return value.text;
    case Value::Kind::Sequence: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& item : value.items) a.push_back(to_json(item));
      return a;
    }
    case Value::Kind::Mapping: {
      nlohmann::json o = nlohmann::json::object();
      for (const Value::Entry& e : value.entries) o[e.key] = to_json(e.value);
      return o;
    }
  }
  return nullptr;
}

Value from_json(const nlohmann::json& json) {
  using T = nlohmann::json::value_t;
  switch (json.type()) {
    case T::boolean: return Value::from_bool(json.get<bool>());
    case T::number_integer: return Value::from_int(json.get<std::int64_t>());
    case T::number_unsigned: return Value::from_uint(json.get<std::uint64_t>());
    case T::number_float: return Value::from_double(json.get<double>());
    case T::string: return Value::from_string(json.get<std::string>());
    case T::array: {
      Value v = Value::sequence();
      for (const auto& item : json) v.items.push_back(from_json(item));
      return v;
    }
    case T::object: {
      Value v = Value::mapping();
      // nlohmann::json keeps object keys sorted, so the entries come out in key order, not in the
      // order a source text had.
      for (const auto& [key, item] : json.items()) v.entries.push_back({key, from_json(item)});
      return v;
    }
    // Covers JSON null as well as the binary and discarded kinds, which have no counterpart in
    // Value.
    default: return Value::null();
  }
}

// ---- Emitter

std::string yaml_scalar(std::string_view raw) {
  // Must come first: the later steps decode the text and count on valid UTF-8.
  const std::string text = is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
  // Tested before the other styles because only double quotes can carry escapes. Single quotes are
  // the fallback for printable text that would be misread when plain, including the empty string.
  if (has_escapable(text)) return double_quoted(text);
  if (plain_safe(text)) return text;
  return single_quoted(text);
}

std::string emit(const Value& document) {
  std::string out;
  if (document.kind == Value::Kind::Mapping && is_block(document)) {
    emit_mapping(out, document, 0, FirstLine::Indented);
  } else if (document.kind == Value::Kind::Sequence && is_block(document)) {
    emit_sequence(out, document, 0, FirstLine::Indented);
  } else {
    out = scalar_text(document);
    out += '\n';
  }
  return out;
}

}  // namespace quorvel::util::yaml
