#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <sstream>
#include <unordered_set>

#include "util/utf8.hpp"
#include "util/yaml.hpp"
#include "util/yaml_scalars.hpp"

namespace quorvel::util::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string position_suffix(const Mark& mark) {
  if (mark.line <= 0) return {};
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

Mark to_mark(const YAML::Mark& m) { return Mark{m.line + 1, m.column + 1}; }

// Thrown from the event handler to stop yaml-cpp's recursive descent early; caught in parse().
struct Abort {
  std::string message;
};

// Rejects what YAML does not allow in a stream (and what could make yaml-cpp guess another
// encoding): ill-formed UTF-8, and control characters other than tab, line feed and carriage return.
Status check_characters(std::string_view text) {
  int line = 1;
  std::size_t line_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    auto here = [&] { return Mark{line, static_cast<int>(i - line_start) + 1}; };
    if (b < 0x80) {
      if (b == '\n') {
        ++line;
        line_start = i + 1;
      } else if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) {
        return fail("control characters are not allowed" + position_suffix(here()));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) return fail("invalid UTF-8" + position_suffix(here()));
    const bool c1 = cp >= 0x80 && cp <= 0x9F && cp != 0x85;
    const bool bom_inside = cp == 0xFEFF && i != 0;
    if (c1 || bom_inside || cp == 0xFFFE || cp == 0xFFFF)
      return fail("control characters are not allowed" + position_suffix(here()));
    i += n;
  }
  return ok();
}

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0 (their Latin-1 forms),
// not as U+0085 and U+00A0 in UTF-8. The text it reads is valid UTF-8 and its other escapes come
// out as whole UTF-8 sequences, so a byte that stands alone in a scalar is one of those escapes:
// it is written as the code point it names.
std::string escapes_as_utf8(const std::string& value) {
  if (is_valid_utf8(value)) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(value, i, cp);
    if (n == 0) {
      append_utf8(out, static_cast<unsigned char>(value[i]));
      ++i;
      continue;
    }
    out.append(value, i, n);
    i += n;
  }
  return out;
}

// What a copy of a subtree costs: its nodes and the bytes of text they hold.
struct SubtreeSize {
  std::size_t nodes = 0;
  std::size_t bytes = 0;

  SubtreeSize& operator+=(const SubtreeSize& other) {
    nodes += other.nodes;
    bytes += other.bytes;
    return *this;
  }
};

SubtreeSize subtree_size(const Node& n) {
  SubtreeSize total{1, n.text.size() + n.tag.size()};
  for (const Node& item : n.items) total += subtree_size(item);
  for (const Node::Entry& e : n.entries) {
    total += subtree_size(e.key);
    total += subtree_size(e.value);
  }
  return total;
}

class TreeBuilder final : public YAML::EventHandler {
 public:
  TreeBuilder(std::string_view source, std::size_t source_offset, const ParseLimits& limits)
      : source_(source), offset_(source_offset), limits_(limits) {}

  bool has_root() const { return root_.has_value(); }
  Node take_root() { return std::move(*root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // yaml-cpp reports `~`, `null`, an empty value and the like alike; the text as written
    // matters to text fields, so it is recovered from the source.
    Node n;
    n.mark = to_mark(mark);
    n.text = null_text_at(static_cast<std::size_t>(mark.pos), in_key_position());
    complete(std::move(n), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw Abort{"recursive alias" + position_suffix(to_mark(mark))};
    spend(subtree_size(it->second), to_mark(mark));
    Node copy = it->second;
    copy.mark = to_mark(mark);
    complete(std::move(copy), 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node n;
    n.mark = to_mark(mark);
    // A plain scalar has no escapes; a quoted one may.
    n.text = tag == "?" ? value : escapes_as_utf8(value);
    if (tag == "?") {
      n.style = Node::Style::Plain;
    } else if (tag == "!") {
      n.style = Node::Style::Quoted;
      check_closed(static_cast<std::size_t>(mark.pos), n.mark);
    } else {
      n.tag = tag;
      // Core tags other than !!str keep plain resolution; everything else is taken as text.
      const bool core_non_str = tag.starts_with(kCoreTagPrefix) && tag != std::string(kCoreTagPrefix) + "str";
      n.style = core_non_str ? Node::Style::Plain : Node::Style::Quoted;
      check_closed(static_cast<std::size_t>(mark.pos), n.mark);
    }
    complete(std::move(n), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::Kind::Sequence, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::Kind::Mapping, mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Node node;
    YAML::anchor_t anchor = 0;
    std::optional<Node> key;
  };

  bool in_key_position() const {
    return !stack_.empty() && stack_.back().node.kind == Node::Kind::Mapping && !stack_.back().key;
  }

  std::size_t skip_properties(std::size_t i) const {
    while (i < source_.size() && (source_[i] == '&' || source_[i] == '!')) {
      while (i < source_.size() && source_[i] != ' ' && source_[i] != '\t' && source_[i] != '\n' && source_[i] != '\r')
        ++i;
      while (i < source_.size() && (source_[i] == ' ' || source_[i] == '\t')) ++i;
    }
    return i;
  }

  // yaml-cpp takes a quoted scalar cut off by the end of the text as complete; a truncated file
  // must not read as a shorter value.
  void check_closed(std::size_t pos, const Mark& mark) const {
    std::size_t i = skip_properties(offset_ + pos);
    if (i >= source_.size() || (source_[i] != '"' && source_[i] != '\'')) return;
    const char quote = source_[i];
    for (std::size_t j = i + 1; j < source_.size(); ++j) {
      if (quote == '"' && source_[j] == '\\') {
        ++j;
      } else if (source_[j] == quote) {
        if (quote == '\'' && j + 1 < source_.size() && source_[j + 1] == '\'') {
          ++j;
          continue;
        }
        return;
      }
    }
    throw Abort{"unterminated quoted scalar" + position_suffix(mark)};
  }

  // The null word at `pos`, or "" for an empty value. An empty value is reported at the position
  // of the next token, which may be a key spelled `null`; a null value can never be followed by
  // ": ", so a word followed by a colon there belongs to the next key.
  std::string null_text_at(std::size_t pos, bool is_key) const {
    // Node properties (an anchor or a tag) may stand in front of the value.
    std::size_t i = skip_properties(offset_ + pos);
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (source_.substr(i, word.size()) != word) continue;
      std::size_t after = i + word.size();
      if (after == source_.size()) return std::string(word);
      const char c = source_[after];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ']' && c != '}' && c != ':') continue;
      if (is_key) return std::string(word);
      while (after < source_.size() && (source_[after] == ' ' || source_[after] == '\t')) ++after;
      const bool colon_follows = after < source_.size() && source_[after] == ':' &&
                                 (after + 1 == source_.size() || std::string_view(" \t\r\n").find(source_[after + 1]) != std::string_view::npos);
      return colon_follows ? std::string() : std::string(word);
    }
    return {};
  }

  // Anchored nodes are copied when complete and again at each alias; both count.
  void spend(const SubtreeSize& size, const Mark& mark) {
    copied_ += size;
    if (copied_.nodes > limits_.max_alias_nodes || copied_.bytes > limits_.max_alias_bytes)
      throw Abort{"alias expansion limit exceeded" + position_suffix(mark)};
  }

  void open(Node::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (stack_.size() >= limits_.max_depth) throw Abort{"recursion limit exceeded" + position_suffix(to_mark(mark))};
    Frame f;
    f.node.kind = kind;
    f.node.mark = to_mark(mark);
    f.anchor = anchor;
    stack_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.key) {
      // A key without a value cannot come out of yaml-cpp; keep the tree well formed regardless.
      Node empty;
      empty.mark = f.key->mark;
      f.node.entries.push_back({std::move(*f.key), std::move(empty)});
    }
    complete(std::move(f.node), f.anchor);
  }

  void complete(Node n, YAML::anchor_t anchor) {
    if (anchor != 0) {
      spend(subtree_size(n), n.mark);
      anchors_[anchor] = n;
    }
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    Frame& top = stack_.back();
    if (top.node.kind == Node::Kind::Sequence) {
      top.node.items.push_back(std::move(n));
    } else if (!top.key) {
      top.key = std::move(n);
    } else {
      top.node.entries.push_back({std::move(*top.key), std::move(n)});
      top.key.reset();
    }
  }

  std::string_view source_;
  std::size_t offset_;
  ParseLimits limits_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Node> anchors_;
  SubtreeSize copied_;
  std::optional<Node> root_;
};

// Stops at the start of a second document without reading it.
class SecondDocumentProbe final : public YAML::EventHandler {
 public:
  struct Found {};
  void OnDocumentStart(const YAML::Mark&) override { throw Found{}; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { throw Found{}; }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { throw Found{}; }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override { throw Found{}; }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    throw Found{};
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    throw Found{};
  }
  void OnMapEnd() override {}
};

std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_float(const Node& node) {
  auto d = scalars::parse_float(node.text);
  if (d && std::isfinite(*d)) return "floating point `" + nlohmann::json(*d).dump() + "`";
  return "floating point `" + node.text + "`";
}

}  // namespace

bool Node::is_null() const {
  if (kind != Kind::Scalar) return false;
  if (tag == std::string(kCoreTagPrefix) + "null") return true;
  return style == Style::Plain && scalars::is_null_word(text);
}

bool Node::is_empty_plain() const { return kind == Kind::Scalar && style == Style::Plain && text.empty() && tag.empty(); }

Result<Node> parse(std::string_view text, const ParseLimits& limits) {
  QV_TRY(check_characters(text));
  const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::istringstream in{std::string(text)};
  TreeBuilder builder(text, bom, limits);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(builder)) {
      Node empty;  // a text of nothing but white space and comments
      return empty;
    }
    try {
      SecondDocumentProbe probe;
      if (parser.HandleNextDocument(probe)) return fail("more than one YAML document in the text");
    } catch (const SecondDocumentProbe::Found&) {
      return fail("more than one YAML document in the text");
    }
  } catch (const Abort& abort) {
    return fail(abort.message);
  } catch (const YAML::Exception& e) {
    return fail(e.msg + position_suffix(to_mark(e.mark)));
  } catch (const std::exception& e) {
    return fail(std::string("YAML parse failed: ") + e.what());
  }
  if (!builder.has_root()) return Node{};
  return builder.take_root();
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Sequence: return "sequence";
    case Node::Kind::Mapping: return "map";
    case Node::Kind::Scalar: break;
  }
  if (node.style == Node::Style::Quoted) return "string " + json_quoted(node.text);
  if (node.is_null()) return "null";
  switch (scalars::classify(node.text)) {
    case scalars::Kind::Null: return "null";
    case scalars::Kind::Boolean: return std::string("boolean `") + (scalars::parse_bool(node.text).value_or(false) ? "true" : "false") + "`";
    case scalars::Kind::Integer: return "integer `" + scalars::parse_int(node.text).decimal() + "`";
    case scalars::Kind::Float: return describe_float(node);
    case scalars::Kind::String: break;
  }
  return "string " + json_quoted(node.text);
}

std::string error_at(const Node& node, std::string_view message) {
  return std::string(message) + position_suffix(node.mark);
}

std::string invalid_type_at(const Node& node, std::string_view expected) {
  return error_at(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

Result<std::string> read_text(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return fail(invalid_type_at(node, "a string"));
  return node.text;
}

Result<bool> read_bool(const Node& node) {
  if (node.kind == Node::Kind::Scalar && node.style == Node::Style::Plain) {
    if (auto b = scalars::parse_bool(node.text)) return *b;
  }
  return fail(invalid_type_at(node, "a boolean"));
}

Result<std::uint32_t> read_u32(const Node& node) {
  if (node.kind == Node::Kind::Scalar && node.style == Node::Style::Plain && !node.is_null() &&
      scalars::classify(node.text) == scalars::Kind::Integer) {
    scalars::Integer n = scalars::parse_int(node.text);
    if (n.negative && n.magnitude != 0) return fail(invalid_type_at(node, "u32"));
    if (n.overflow || n.magnitude > 0xFFFFFFFFull)
      return fail(error_at(node, "invalid value: integer `" + n.decimal() + "`, expected u32"));
    return static_cast<std::uint32_t>(n.magnitude);
  }
  return fail(invalid_type_at(node, "u32"));
}

Result<Value> read_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Sequence: {
      Value v = Value::sequence();
      v.items.reserve(node.items.size());
      for (const Node& item : node.items) {
        auto r = read_value(item);
        if (!r) return r;
        v.items.push_back(std::move(*r));
      }
      return v;
    }
    case Node::Kind::Mapping: {
      Value v = Value::mapping();
      std::unordered_set<std::string> seen;
      for (const Node::Entry& e : node.entries) {
        if (e.key.kind != Node::Kind::Scalar) return fail(invalid_type_at(e.key, "a string"));
        if (!seen.insert(e.key.text).second)
          return fail(error_at(e.key, "duplicate entry with key " + json_quoted(e.key.text)));
        auto r = read_value(e.value);
        if (!r) return r;
        v.entries.push_back({e.key.text, std::move(*r)});
      }
      return v;
    }
    case Node::Kind::Scalar: break;
  }
  if (node.style == Node::Style::Quoted) return Value::from_string(node.text);
  if (node.is_null()) return Value::null();
  switch (scalars::classify(node.text)) {
    case scalars::Kind::Null: return Value::null();
    case scalars::Kind::Boolean: return Value::from_bool(*scalars::parse_bool(node.text));
    case scalars::Kind::Integer: {
      scalars::Integer n = scalars::parse_int(node.text);
      Value v;
      // Integers beyond 64 bits keep their notation; they still read back as numbers.
      v.kind = n.overflow ? Value::Kind::Float : Value::Kind::Integer;
      v.text = n.overflow ? node.text : n.decimal();
      return v;
    }
    case scalars::Kind::Float: {
      Value v;
      v.kind = Value::Kind::Float;
      v.text = node.text;
      return v;
    }
    case scalars::Kind::String: break;
  }
  return Value::from_string(node.text);
}

Status read_into(const Node& node, std::string& out) { return record_fields::assign(out, read_text(node)); }

Status read_into(const Node& node, bool& out) { return record_fields::assign(out, read_bool(node)); }

Status read_into(const Node& node, std::uint32_t& out) { return record_fields::assign(out, read_u32(node)); }

Status read_into(const Node& node, Value& out) { return record_fields::assign(out, read_value(node)); }

Status read_mapping(const Node& node, std::string_view expected, std::initializer_list<Field> fields) {
  if (node.kind != Node::Kind::Mapping && !node.is_empty_plain()) return fail(invalid_type_at(node, expected));
  record_fields::FieldMatcher<Node> table(fields);
  for (const Node::Entry& entry : node.entries) {
    if (entry.key.kind != Node::Kind::Scalar) return fail(invalid_type_at(entry.key, "field identifier"));
    auto field = table.take(entry.key.text);
    if (!field) return fail(error_at(entry.key, field.error()));
    if (*field) QV_TRY((*field)->read(entry.value));
  }
  if (Status all = table.check_required(); !all) return fail(error_at(node, all.error()));
  return ok();
}

}  // namespace quorvel::util::yaml
