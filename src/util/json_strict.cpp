/*
 * Reads JSON text into a tree of nodes that remember their line and column, and turns such nodes
 * into typed values or errors naming the place. parse tries up to three readings of the same text:
 * DirectReader for plain documents, then the nlohmann lexer feeding TreeBuilder with positions
 * worked out by ReadPosition, and last the same lexer followed byte by byte by a Tracker, which
 * yields the syntax error messages. The readings must agree on positions, number kinds and depth.
 * The functions after parse work on the finished tree alone; read_object and read_struct hand
 * values to the readers of the fields.
 */
#include "util/json_strict.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "util/json_describe.hpp"
#include "util/utf8.hpp"

namespace quorvel::util::json_strict {
namespace {

// Follows the bytes as nlohmann's lexer pulls them, to know where each token starts. The lexer
// reads one character past a number before it knows the number has ended; that character is
// never the start of a value in well-formed JSON, so it does not disturb the recorded start.
struct Tracker {
  std::size_t offset = 0;  // bytes consumed
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  Position token_start;
  std::size_t token_start_offset = 0;
  bool in_string = false;
  bool escape = false;
  // True while inside a number or literal, so that only its first byte sets the token start: in
  // "123" the "1" does, the "2" and "3" do not.
  bool in_scalar = false;
  char last_nonspace = 0;   // outside strings
  // Both are kept because a trailing comma shows only in the pair: after "[1, ]" they are "]" and
  // ",".
  char prior_nonspace = 0;  // the one before it
  std::size_t bom_end = 0;  // a leading byte order mark, which the lexer skips

  void consume(char c) {
    // Bytes of the mark move the offset but start no token; otherwise the mark would be taken for
    // the start of a scalar. The first byte after it has column 4.
    if (offset < bom_end) {
      ++offset;
      return;
    }
    // Taken before offset moves on, so it is the place of c itself. Columns count bytes from 1,
    // not characters.
    const Position here{line, static_cast<std::uint32_t>(offset - line_start + 1)};
    auto start_token = [&] {
      token_start = here;
      token_start_offset = offset;
    };
    // Inside a string, brackets, commas and spaces are plain text, and a quote ends it only when
    // no backslash escapes it. The escape flag lasts for one byte, so after two backslashes a
    // quote does close the string.
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') {
        in_string = false;
        note(c);
      }
    } else if (c == '"') {
      in_string = true;
      in_scalar = false;
      start_token();
      note(c);
    } else if (c == '{' || c == '[') {
      in_scalar = false;
      start_token();
      note(c);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      in_scalar = false;
    } else if (c == '}' || c == ']' || c == ',' || c == ':') {
      in_scalar = false;
      note(c);
    } else {
      if (!in_scalar) start_token();
      in_scalar = true;
      note(c);
    }
    ++offset;
    if (c == '\n') {
      ++line;
      line_start = offset;
    }
  }

  void note(char c) {
    prior_nonspace = last_nonspace;
    last_nonspace = c;
  }
};

// Where a value's first byte lies when only the lexer's read position is known: a well-formed
// token ends where the lexer stopped reading (a number one byte before, unless the text ended),
// so its start is found by looking back from there. Positions are counted from a cursor that
// moves forward through the text, as values come in order. Syntax errors need more than this:
// a text that does not parse is read again with the Tracker.
class ReadPosition {
 public:
  enum class Token : std::uint8_t { Bracket, String, Number, True, False, Null };

  explicit ReadPosition(std::string_view text) : text_(text) {}

  const char* read_to = nullptr;  // one past the byte the lexer read last

  std::size_t offset() const { return read_to ? static_cast<std::size_t>(read_to - text_.data()) : 0; }

  // Valid only straight after the lexer has delivered that token, as everything is measured back
  // from the read position. After "true" at the start of a text the read position is 4, so the
  // start is 0.
  std::size_t token_start(Token token) const {
    const std::size_t end = offset();
    switch (token) {
      case Token::Bracket: return end - 1;
      case Token::True:
      case Token::Null: return end - 4;
      case Token::False: return end - 5;
      case Token::String:
        // Back from the closing quote to the first quote that no odd run of backslashes escapes.
        for (std::size_t i = end - 1; i-- > 0;) {
          // In "a\"b" with its outer quotes, the closing quote is at 5. The quote at 3 follows one
          // backslash and is passed over; the one at 0 follows none, so the string starts there.
          if (text_[i] != '"') continue;
          std::size_t slashes = 0;
          while (slashes < i && text_[i - 1 - slashes] == '\\') ++slashes;
          if (slashes % 2 == 0) return i;
        }
        return 0;
      case Token::Number: {
        // For "12," the read position is 3; the comma is dropped, stop becomes 2 and the search
        // back ends at 0. When the text ends with the number nothing was read past it, and stop
        // stays at end.
        std::size_t stop = end;
        if (stop > 0 && !number_char(text_[stop - 1])) --stop;  // the byte read past it
        std::size_t start = stop;
        while (start > 0 && number_char(text_[start - 1])) --start;
        return start;
      }
    }
    return end;
  }

  Position position(std::size_t offset) {
    if (offset < counted_) counted_ = 0, line_ = 1, line_start_ = 0;
    while (counted_ < offset) {
      const void* nl = std::memchr(text_.data() + counted_, '\n', offset - counted_);
      if (!nl) {
        counted_ = offset;
        break;
      }
      counted_ = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
      ++line_;
      line_start_ = counted_;
    }
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_ + 1)};
  }

 private:
  static bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  std::string_view text_;
  std::size_t counted_ = 0;  // bytes whose line breaks are counted
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

// A byte iterator that reports every byte it hands to the lexer to a Tracker, or else only how
// far the lexer has read.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The tracker and read position are shared through pointers, so copies of the iterator report to
  // the same place. End iterators pass null for both.
  TrackingIterator(const char* p, Tracker* tracker, ReadPosition* read = nullptr) : p_(p), tracker_(tracker), read_(read) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    if (tracker_) tracker_->consume(*p_);
    ++p_;
    if (read_) read_->read_to = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_;
  Tracker* tracker_;
  ReadPosition* read_;
};

// Counts from the start of the text on each call, unlike ReadPosition, and is used for error
// messages only.
Position position_of(std::string_view text, std::size_t offset) {
  Position pos{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = static_cast<std::uint32_t>(offset - line_start + 1);
  return pos;
}

// Length of the JSON number at the start of `s` (the lexer has accepted it already).
std::size_t number_length(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  // A sign belongs to the number only at the front or right after an exponent letter: "1e-5]"
  // gives 4, while "1-2" gives 1. The look back at s[i - 1] relies on the text starting with a
  // real number, so i is at least 1 there.
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                          ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
    ++i;
  return i;
}

// Receives the lexer's events and builds the node tree. Open containers wait on a stack, finished
// values go to the container on top, and a value finished with an empty stack is the root.
// Returning false from a callback makes the parse stop.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  using Token = ReadPosition::Token;

  // With `read`, positions come from the read position alone and any error only stops the parse
  // (error() stays empty): the caller reads the text again with the tracker for the message.
  TreeBuilder(std::string_view text, Tracker& tracker, std::size_t max_depth, ReadPosition* read = nullptr)
      : text_(text), tracker_(tracker), read_(read), max_depth_(max_depth) {}

  bool null() { return add(scalar(Node::Kind::Null, Token::Null)); }
  bool boolean(bool b) {
    Node n = scalar(Node::Kind::Boolean, b ? Token::True : Token::False);
    n.boolean = b;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    // The text "-0" arrives as the value 0 and becomes Unsigned, so Integer stands for negative
    // numbers only; read_u32 relies on this.
    Node n = scalar(v < 0 ? Node::Kind::Integer : Node::Kind::Unsigned, Token::Number);
    if (v < 0) n.integer = v;
    else n.unsigned_integer = static_cast<std::uint64_t>(v);
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    Node n = scalar(Node::Kind::Unsigned, Token::Number);
    n.unsigned_integer = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) {
    // Whole numbers too wide for 64 bits also arrive here from the lexer, so they end up as Float.
    Node n = scalar(Node::Kind::Float, Token::Number);
    n.floating = v;
    return add(std::move(n));
  }
  bool string(string_t& s) {
    Node n = scalar(Node::Kind::String, Token::String);
    n.string = std::move(s);
    return add(std::move(n));
  }
  bool binary(binary_t&) { return false; }  // not produced by the JSON lexer

  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    // The key waits in the frame of its object until add() receives the value that belongs to it.
    stack_.back().key = std::move(k);
    stack_.back().key_pos = token_start(Token::String).first;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    if (!read_) error_ = describe_syntax_error(position, last_token, ex);
    return false;
  }

  std::optional<std::string>& error() { return error_; }
  bool has_root() const { return root_.has_value(); }
  Node take_root() { return std::move(*root_); }
  std::size_t root_end() const { return root_end_; }

 private:
  struct Frame {
    Node node;
    std::string key;
    Position key_pos;
  };

  // Where the token just read starts: its position and its byte offset.
  std::pair<Position, std::size_t> token_start(Token token) {
    if (!read_) return {tracker_.token_start, tracker_.token_start_offset};
    const std::size_t start = read_->token_start(token);
    return {read_->position(start), start};
  }

  Node scalar(Node::Kind kind, Token token) {
    Node n;
    n.kind = kind;
    // With the tracker the offset is kept there as well; with the read position this is the only
    // copy, and add() needs it to find the end of a root number.
    std::tie(n.pos, start_offset_) = token_start(token);
    return n;
  }

  // The closing bracket just read.
  Position here() {
    if (read_) return read_->position(read_->offset() - 1);
    // The tracker has already counted the bracket, so its offset minus the line start is the
    // bracket's column: after "[]" that is 2.
    return Position{tracker_.line, static_cast<std::uint32_t>(tracker_.offset - tracker_.line_start)};
  }

  bool open(Node::Kind kind) {
    // Checked before pushing, so max_depth_ containers may be open at once: with a limit of 2,
    // "[[]]" passes and "[[[]]]" stops at the third bracket. DirectReader uses the same bound.
    if (stack_.size() >= max_depth_) {
      if (!read_) error_ = error_at(tracker_.token_start, "recursion limit exceeded");
      return false;
    }
    Frame f;
    f.node.kind = kind;
    f.node.pos = token_start(Token::Bracket).first;
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    // Popped first, so that add() sees the parent on top, or an empty stack when this was the
    // root.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    f.node.end = here();
    return add(std::move(f.node));
  }

  bool add(Node n) {
    if (stack_.empty()) {
      // Where the value ends: a number's end is found again, past the lexer's look-ahead.
      const std::size_t start = read_ ? start_offset_ : tracker_.token_start_offset;
      // In "12 x" the lexer has already read the space, yet the end must be 2: start 0 plus a
      // number length of 2. Other values end exactly where the lexer stopped reading.
      root_end_ = n.kind == Node::Kind::Integer || n.kind == Node::Kind::Unsigned || n.kind == Node::Kind::Float
                      ? start + number_length(text_.substr(start))
                      : read_ ? read_->offset() : tracker_.offset;
      root_ = std::move(n);
      return true;
    }
    Frame& top = stack_.back();
    if (top.node.kind == Node::Kind::Array) {
      top.node.items.push_back(std::move(n));
    } else {
      // Both key and value are moved, leaving the frame ready for the next key. Repeated keys are
      // kept as separate members in the order of the text.
      top.node.members.push_back(Node::Member{std::move(top.key), top.key_pos, std::move(n)});
    }
    return true;
  }

  // Turns the library's message into a shorter one, by looking for fixed phrases in its text. The
  // order of the tests matters, as one message can hold several phrases; wording that matches none
  // of them falls through to "expected value".
  std::string describe_syntax_error(std::size_t position, const std::string& last_token,
                                    const nlohmann::detail::exception& ex) const {
    const std::string what = ex.what();
    // The lexer counts the end of input as a character read: past the text means it ran out.
    const bool at_eof = position > text_.size();
    const Position eof_pos = text_.empty() ? Position{1, 0} : position_of(text_, text_.size() - 1);
    const Position err_pos = position_of(text_, position > 0 ? position - 1 : 0);
    auto has = [&](std::string_view s) { return what.find(s) != std::string::npos; };

    if (ex.id == 406) return error_at(err_pos, "number out of range");
    if (has("missing closing quote")) return error_at(eof_pos, "EOF while parsing a string");
    if (has("control character")) return error_at(err_pos, "control character (\\u0000-\\u001F) found while parsing a string");
    if (has("ill-formed UTF-8")) return error_at(err_pos, "invalid UTF-8 in a string");
    if (has("surrogate")) return error_at(err_pos, "lone surrogate in hex escape");
    if (has("must be followed by 4 hex digits") || has("forbidden character after backslash"))
      return error_at(err_pos, "invalid escape");
    if (has("invalid literal") || has("invalid number") || has("invalid BOM")) {
      if (at_eof) return error_at(eof_pos, "EOF while parsing a value");
      if (has("invalid number")) return error_at(err_pos, "invalid number");
      // The lexer's token text may include earlier tokens; the tracker knows where this one began.
      (void)last_token;
      const std::size_t start = tracker_.token_start_offset;
      const char first = start < text_.size() ? text_[start] : 0;
      // So "trux" gives "expected ident", as it begins like a literal, while a stray "x" gives
      // "expected value".
      return error_at(err_pos, first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value");
    }

    const bool key_context = has("while parsing object key");
    const bool separator_context = has("while parsing object separator");
    // The phrase for an object is also the beginning of the other two, so they must be ruled out
    // first.
    const bool object_context = !key_context && !separator_context && has("while parsing object");
    const bool array_context = has("while parsing array");
    if (has("unexpected end of input")) {
      if (key_context || separator_context || object_context) return error_at(eof_pos, "EOF while parsing an object");
      // Right after an opening bracket the library speaks of a value, not of an array, so the last
      // byte seen decides: "[" is a list cut short, "[1," a missing value.
      if (array_context || tracker_.last_nonspace == '[') return error_at(eof_pos, "EOF while parsing a list");
      return error_at(eof_pos, "EOF while parsing a value");
    }
    const bool closing = tracker_.last_nonspace == '}' || tracker_.last_nonspace == ']';
    // Comes before the context tests, or `{"a":1,}` would be reported as a key that is not a
    // string.
    if (closing && tracker_.prior_nonspace == ',') return error_at(err_pos, "trailing comma");
    if (key_context) return error_at(err_pos, "key must be a string");
    if (separator_context) return error_at(err_pos, "expected `:`");
    if (object_context) return error_at(err_pos, "expected `,` or `}`");
    if (array_context) return error_at(err_pos, "expected `,` or `]`");
    return error_at(err_pos, "expected value");
  }

  std::string_view text_;
  Tracker& tracker_;
  ReadPosition* read_;
  std::size_t start_offset_ = 0;  // of the last scalar, with `read_`
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::size_t root_end_ = 0;
  std::optional<std::string> error_;
};

nlohmann::json scalar_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Boolean: return node.boolean;
    case Node::Kind::Integer: return node.integer;
    case Node::Kind::Unsigned: return node.unsigned_integer;
    case Node::Kind::Float: return node.floating;
    case Node::Kind::String: return node.string;
    default: return nullptr;
  }
}

// Only white space may follow the value.
Result<Node> finish(std::string_view text, TreeBuilder& builder) {
  // The lexer-driven parse is not strict and stops after one value, so leftovers are found here.
  // For "12 x" the scan starts at 2 and fails at offset 3, reported as column 4.
  for (std::size_t i = builder.root_end(); i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return fail(error_at(position_of(text, i), "trailing characters"));
  }
  return builder.take_root();
}

// The common case read in one pass over the text: a well-formed document whose numbers are whole
// and fit 64 bits. It builds the same tree, with the same positions, as the lexer-driven reading
// below, and gives up (nullopt) on anything else: syntax errors, fractions, exponents, wider
// numbers, nesting past the limit. A text it gives up on is read again by the lexer, so what is
// accepted and every error message stay the lexer's.
class DirectReader {
 public:
  DirectReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<Node> read() {
    Node root;
    skip_space();
    if (!value(root, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  // Lines are counted in skip_space() only, which is enough because a raw line break anywhere
  // else, even in a string, makes the reader give up.
  Position here() const { return Position{line_, static_cast<std::uint32_t>(at_ - line_start_ + 1)}; }

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        line_start_ = at_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Dispatches on the first byte. out has to be a fresh Node, as null sets nothing but the
  // position and relies on the default kind. After false, out may be half filled and is thrown
  // away with the whole tree.
  bool value(Node& out, std::size_t depth) {
    if (at_ == text_.size()) return false;
    out.pos = here();
    switch (text_[at_]) {
      case '{':
      case '[': return container(out, depth);
      case '"':
        out.kind = Node::Kind::String;
        return string(out.string);
      case 't':
        out.kind = Node::Kind::Boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Node::Kind::Boolean;
        return literal("false");
      case 'n': return literal("null");
      default: return number(out);
    }
  }

  // An object or array whose opening bracket is at `at_`.
  bool container(Node& out, std::size_t depth) {
    if (depth >= max_depth_) return false;
    const bool object = text_[at_] == '{';
    const char close = object ? '}' : ']';
    out.kind = object ? Node::Kind::Object : Node::Kind::Array;
    ++at_;
    skip_space();
    if (at_ < text_.size() && text_[at_] != close) {
      for (;;) {
        if (!(object ? member(out, depth) : value(out.items.emplace_back(), depth + 1))) return false;
        skip_space();
        if (at_ == text_.size() || text_[at_] != ',') break;
        // After a comma another value has to follow: in "[1,]" number() finds no digit at the
        // bracket and fails.
        ++at_;
        skip_space();
      }
    }
    if (at_ == text_.size() || text_[at_] != close) return false;
    out.end = here();
    ++at_;
    return true;
  }

  bool member(Node& object, std::size_t depth) {
    if (at_ == text_.size() || text_[at_] != '"') return false;
    Node::Member& m = object.members.emplace_back();
    m.pos = here();
    if (!string(m.key)) return false;
    skip_space();
    if (at_ == text_.size() || text_[at_] != ':') return false;
    ++at_;
    skip_space();
    return value(m.value, depth + 1);
  }

  // A whole number: -?(0|[1-9][0-9]*), without fraction or exponent, within 64 bits.
  bool number(Node& out) {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    std::uint64_t magnitude = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Asks before multiplying whether the result would pass the maximum 18446744073709551615: at
      // 1844674407370955161 a digit 5 still fits, a digit 6 does not.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    if (!negative || magnitude == 0) {  // "-0" is the integer 0, as the lexer reads it
      out.kind = Node::Kind::Unsigned;
      out.unsigned_integer = magnitude;
      return true;
    }
    // The lowest value, -9223372036854775808, has a magnitude one above the largest positive one.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    out.kind = Node::Kind::Integer;
    // Negated while unsigned, where wrapping is defined; the magnitude 9223372036854775808 has no
    // positive signed form to negate.
    out.integer = static_cast<std::int64_t>(0 - magnitude);
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at `at_`, or -1.
  int hex4() {
    if (text_.size() - at_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(text_[at_ + static_cast<std::size_t>(k)]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    at_ += 4;
    return v;
  }

  // The escape after a backslash at `at_`, appended decoded.
  bool escape(std::string& out) {
    if (at_ == text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {  // a high surrogate needs its low half next
      if (!literal("\\u")) return false;
      const int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // For D83D and DE00: 0x3D shifted by 10 is 0xF400, plus 0x200 and 0x10000 gives 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // The string whose opening quote is at `at_`: escapes decoded, raw bytes well-formed UTF-8 and
  // no control characters.
  bool string(std::string& out) {
    ++at_;
    for (;;) {
      // Plain ASCII is copied a run at a time; a quote, a backslash, a control byte or a byte of
      // 0x80 and above ends the run and is dealt with below.
      std::size_t run = at_;
      while (run < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + at_, run - at_);
      at_ = run;
      if (at_ == text_.size()) return false;
      const auto b = static_cast<unsigned char>(text_[at_]);
      if (b == '"') {
        ++at_;
        return true;
      }
      if (b == '\\') {
        ++at_;
        if (!escape(out)) return false;
      } else if (b < 0x20) {
        return false;
      } else {
        char32_t cp = 0;
        const std::size_t n = decode_utf8(text_, at_, cp);
        if (n == 0) return false;
        out.append(text_.data() + at_, n);
        at_ += n;
      }
    }
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

const Node* Node::find(std::string_view key) const {
  // No stop at the first match: a repeated key gives its last value, as in to_json(). The pointer
  // leads into members and is good only while they stay unchanged.
  const Node* found = nullptr;
  for (const Member& m : members)
    if (m.key == key) found = &m.value;
  return found;
}

Result<Node> parse(std::string_view text, const ParseOptions& options) {
  // Most texts parse, and most hold only whole numbers: those are read directly. Any other text
  // goes to nlohmann's lexer, first without following every byte; a text that does not parse
  // there is read again with the tracker, whose errors say where and what.
  if (std::optional<Node> direct = DirectReader(text, options.max_depth).read()) return std::move(*direct);
  {
    // TreeBuilder wants a tracker, but with a read position given it does not look at it.
    Tracker unused;
    ReadPosition read(text);
    TreeBuilder builder(text, unused, options.max_depth, &read);
    bool parsed = false;
    try {
      parsed = nlohmann::json::sax_parse(TrackingIterator(text.data(), nullptr, &read),
                                         TrackingIterator(text.data() + text.size(), nullptr), &builder,
                                         nlohmann::json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception&) {
      parsed = false;
    }
    if (parsed && builder.has_root()) return finish(text, builder);
  }
  Tracker tracker;
  // The lexer skips the mark itself; the tracker has to be told. The reading above needs no such
  // care, as it measures back from the end of each token.
  if (text.starts_with("\xEF\xBB\xBF")) tracker.bom_end = 3;
  TreeBuilder builder(text, tracker, options.max_depth);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(TrackingIterator(text.data(), &tracker),
                                       TrackingIterator(text.data() + text.size(), nullptr), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return fail(std::string("JSON parse failed: ") + e.what());
  }
  if (!parsed || !builder.has_root()) {
    if (builder.error()) return fail(std::move(*builder.error()));
    return fail(error_at(Position{1, 0}, "EOF while parsing a value"));
  }
  return finish(text, builder);
}

// Builds the same kind of tree from a value already in memory. There is no text, so positions keep
// their defaults.
Node from_json(const nlohmann::json& value) {
  Node node;
  switch (value.type()) {
    case nlohmann::json::value_t::null: break;
    case nlohmann::json::value_t::boolean:
      node.kind = Node::Kind::Boolean;
      node.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      // A signed 5 becomes Unsigned, so a kind of Integer means negative here too.
      node.kind = value.get<std::int64_t>() < 0 ? Node::Kind::Integer : Node::Kind::Unsigned;
      node.integer = value.get<std::int64_t>();
      node.unsigned_integer = static_cast<std::uint64_t>(node.integer);
      break;
    case nlohmann::json::value_t::number_unsigned:
      node.kind = Node::Kind::Unsigned;
      node.unsigned_integer = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      node.kind = Node::Kind::Float;
      node.floating = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      node.kind = Node::Kind::String;
      node.string = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = Node::Kind::Array;
      for (const auto& item : value) node.items.push_back(from_json(item));
      break;
    case nlohmann::json::value_t::object:
      node.kind = Node::Kind::Object;
      for (const auto& [key, item] : value.items()) node.members.push_back(Node::Member{key, {}, from_json(item)});
      break;
    default: break;
  }
  return node;
}

std::string describe(const Node& node) {
  // Must come first, as scalar_json() would turn containers into null and the message would name
  // the wrong type.
  if (node.kind == Node::Kind::Array) return "sequence";
  if (node.kind == Node::Kind::Object) return "map";
  return describe_json_value(scalar_json(node));
}

std::string error_at(Position pos, std::string_view message) {
  if (pos.line == 0) return std::string(message);
  return std::string(message) + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string error_at(const Node& node, std::string_view message) { return error_at(node.pos, message); }

std::string invalid_type_at(const Node& node, std::string_view expected) {
  return error_at(node, invalid_type(describe(node), std::string(expected)));
}

std::string invalid_value_at(const Node& node, std::string_view expected) {
  return error_at(node, invalid_value(describe(node), std::string(expected)));
}

Result<std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::String) return fail(invalid_type_at(node, "a string"));
  return node.string;
}

Result<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Boolean) return fail(invalid_type_at(node, "a boolean"));
  return node.boolean;
}

Result<std::uint32_t> read_u32(const Node& node) {
  // Integer is always negative, so the type is right and the value is not; the remaining kinds are
  // the wrong type. Thus -1 gives an invalid value, while 1.5 gives an invalid type.
  if (node.kind == Node::Kind::Integer) return fail(invalid_value_at(node, "u32"));
  if (node.kind != Node::Kind::Unsigned) return fail(invalid_type_at(node, "u32"));
  if (node.unsigned_integer > std::numeric_limits<std::uint32_t>::max()) return fail(invalid_value_at(node, "u32"));
  return static_cast<std::uint32_t>(node.unsigned_integer);
}

Result<std::int64_t> read_i64(const Node& node) {
  if (node.kind == Node::Kind::Integer) return node.integer;
  if (node.kind != Node::Kind::Unsigned) return fail(invalid_type_at(node, "i64"));
  if (node.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail(invalid_value_at(node, "i64"));
  return static_cast<std::int64_t>(node.unsigned_integer);
}

nlohmann::json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Node& item : node.items) a.push_back(to_json(item));
      return a;
    }
    case Node::Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      // Assignment by key makes the last of repeated keys win. The library's object sorts its
      // keys, so the order of the text is not kept.
      for (const Node::Member& m : node.members) o[m.key] = to_json(m.value);
      return o;
    }
    default: return scalar_json(node);
  }
}

// With names a and b the text ends in "expected `a` or `b`"; with a third name it becomes
// "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> names) {
  std::string out = "unknown variant `" + std::string(found) + "`, ";
  if (names.size() == 0) return out + "there are no variants";
  out += "expected ";
  if (names.size() == 1) return out + "`" + std::string(*names.begin()) + "`";
  if (names.size() == 2)
    return out + "`" + std::string(*names.begin()) + "` or `" + std::string(*(names.begin() + 1)) + "`";
  out += "one of ";
  bool first = true;
  for (std::string_view n : names) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(n) + "`";
  }
  return out;
}

namespace {

// Gives the place of the name in the list, so the order of names is part of the contract with the
// caller. Both callers have checked that the node is a string.
Result<std::size_t> match_variant(const Node& node, std::initializer_list<std::string_view> names) {
  std::size_t index = 0;
  for (std::string_view n : names) {
    if (node.string == n) return index;
    ++index;
  }
  return fail(error_at(node, unknown_variant(node.string, names)));
}

}  // namespace

Result<std::size_t> read_variant(const Node& node, std::initializer_list<std::string_view> names) {
  if (node.kind != Node::Kind::String) return fail(error_at(node, "expected value"));
  return match_variant(node, names);
}

Result<std::size_t> read_variant_identifier(const Node& node, std::initializer_list<std::string_view> names) {
  if (node.kind != Node::Kind::String) return fail(invalid_type_at(node, "variant identifier"));
  return match_variant(node, names);
}

Status read_into(const Node& node, std::string& out) { return record_fields::assign(out, read_string(node)); }

Status read_into(const Node& node, bool& out) { return record_fields::assign(out, read_bool(node)); }

Status read_into(const Node& node, std::uint32_t& out) { return record_fields::assign(out, read_u32(node)); }

Status read_into(const Node& node, std::int64_t& out) { return record_fields::assign(out, read_i64(node)); }

Status read_into(const Node& node, nlohmann::json& out) {
  out = to_json(node);
  return ok();
}

Status read_object(const Node& node, std::string_view expected, std::initializer_list<Field> fields) {
  if (node.kind != Node::Kind::Object) return fail(invalid_type_at(node, expected));
  record_fields::FieldMatcher<Node> table(fields);
  for (const Node::Member& member : node.members) {
    auto field = table.take(member.key);
    if (!field) return fail(error_at(member.pos, field.error()));
    // A null field means nothing is to be read for this member; its value is passed over
    // unchecked.
    if (*field) QV_TRY((*field)->read(member.value));
  }
  // Missing fields can be known only after the last member, so the error points at the closing
  // brace.
  if (Status all = table.check_required(); !all) return fail(error_at(node.end, all.error()));
  return ok();
}

// Also accepts an array, whose items are matched to the fields by place, so the order of fields
// matters.
Status read_struct(const Node& node, std::string_view expected, std::initializer_list<Field> fields) {
  if (node.kind != Node::Kind::Array) return read_object(node, expected, fields);
  if (node.items.size() > fields.size())
    return fail(error_at(node, "invalid length " + std::to_string(node.items.size()) +
                                   ", expected fewer elements in array"));
  // With two items for three fields, the first two are read; if the third is required the error is
  // "invalid length 2" and names 3 elements, and if not, its reader is never called.
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (index < node.items.size()) {
      if (Status s = f.read(node.items[index]); !s) return s;
    } else if (f.required) {
      return fail(error_at(node, "invalid length " + std::to_string(node.items.size()) + ", expected " +
                                     std::string(expected) + " with " + std::to_string(fields.size()) +
                                     " elements"));
    }
    ++index;
  }
  return ok();
}

}  // namespace quorvel::util::json_strict
