/*
 * Reads an entry line in one pass without building a JSON tree, and writes JSON string literals.
 * scan_entry moves a Scanner along the line and fills the entry as keys appear; at the first thing
 * it does not handle it gives up with an empty result and no reason, and parse_entry then asks the
 * strict reader. The rule to keep is that declining is cheap but accepting is final: a line taken
 * here must give the entry the strict reader would give.
 */
#include "memory/entry_scan.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/utf8.hpp"

namespace quorvel::memory::store {

namespace {

// A cursor over text it does not own, so the line must outlive it. A failed take or literal moves
// past white space at most, so another alternative can be tried at the same place; a failed string
// or number may stop midway, and the scan has to be abandoned.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  // The zero returned at the end of the text starts no JSON value, so a truncated line is refused
  // by whichever reader runs next.
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Replaces the contents of out, so one buffer can serve many calls. Stretches without escapes
  // are appended whole, and only the escapes are handled one by one.
  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    for (;;) {
      // One pass to the next quote or backslash; a raw control character is not JSON.
      std::size_t run = pos_;
      for (; run < text_.size(); ++run) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\') break;
        if (c < 0x20) return false;
      }
      if (run == text_.size()) return false;
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run + 1;
      if (text_[run] == '"') return true;
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t c = 0;
          if (!hex4(c)) return false;
          if (c >= 0xD800 && c <= 0xDBFF) {
            char32_t low = 0;
            if (!(pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u')) return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
          }
          util::append_utf8(out, c);
          break;
        }
        default: return false;
      }
    }
  }

  // A JSON number's text; none when the grammar does not hold.
  std::optional<std::string_view> number() {
    skip_space();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
    // A leading zero ends the whole part. In "012" the number read is "0", and the leftover "12"
    // then fails where the caller expects a comma or a closing brace.
    if (text_[pos_] == '0') ++pos_;
    else digits();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
  }

  // What follows the word is not checked here: in "nullx" the "x" makes the next take fail.
  bool literal(std::string_view word) {
    skip_space();
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  bool hex4(char32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<char32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The values serve as index into kKeys, as index into the targets array in scan_entry and as bit
// number in its seen mask, so the orders must stay in step. kUnknown stays last because it is also
// the number of known keys, and those must fit the mask's 32 bits.
enum Key : std::uint8_t {
  kId, kCategory, kSummary, kContent, kImportance, kSource, kCreated, kUpdated, kLastUsed, kUseCount,
  kArchived, kSupersedes, kSupersededBy, kHelpful, kNoise, kMisleading, kUnknown
};

Key key_of(std::string_view k) {
  static constexpr std::string_view kKeys[] = {"id",        "category",   "summary",      "content",     "importance",
                                               "sourceTaskId", "createdAt", "updatedAt",  "lastUsedAt",  "useCount",
                                               "archived",  "supersedes", "supersededBy", "helpfulCount", "noiseCount",
                                               "misleadingCount"};
  for (std::uint8_t i = 0; i < kUnknown; ++i)
    if (kKeys[i] == k) return static_cast<Key>(i);
  return kUnknown;
}

bool read_u32(Scanner& s, std::uint32_t& out) {
  auto n = s.number();
  // Signs, fractions and exponents are left to the strict reader, even "1.0" or "-0". from_chars
  // then refuses anything above 4294967295.
  if (!n || n->find_first_of("-.eE") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), out);
  return ec == std::errc() && end == n->data() + n->size();
}

}  // namespace

std::optional<MemoryEntry> scan_entry(std::string_view line) {
  Scanner s(line);
  MemoryEntry e;
  std::uint32_t seen = 0;
  std::string key;
  std::string text;
  if (!s.take('{')) return std::nullopt;
  if (!s.take('}')) {
    do {
      if (!s.string(key)) return std::nullopt;
      if (!s.take(':')) return std::nullopt;
      const Key k = key_of(key);
      if (k != kUnknown) {
        // A repeated known key is not resolved here; the strict reader decides what it means.
        if (seen & (1u << k)) return std::nullopt;
        seen |= 1u << k;
      }
      const char next = s.peek();
      if (next == 'n') {  // null: absent for the optional texts, an error (for the strict reader) elsewhere
        if (!s.literal("null")) return std::nullopt;
        if (k == kLastUsed) e.last_used_at.reset();
        else if (k == kSupersedes) e.supersedes.reset();
        else if (k == kSupersededBy) e.superseded_by.reset();
        else if (k != kUnknown) return std::nullopt;
        // In a do-while loop, continue jumps to the condition, so the comma after null is still
        // consumed before the next key.
        continue;
      }
      switch (k) {
        case kId: case kCategory: case kSummary: case kContent: case kSource: case kCreated: case kUpdated:
        case kLastUsed: case kSupersedes: case kSupersededBy: {
          if (!s.string(text)) return std::nullopt;
          // Indexed by Key. The null slot stands for kImportance, which has its own case, and the
          // optional texts lie beyond the array and are assigned directly. Moving from text is
          // fine because string() clears it before the next use.
          std::string* targets[] = {&e.id, &e.category, &e.summary, &e.content, nullptr, &e.source_task_id,
                                    &e.created_at, &e.updated_at};
          if (k == kLastUsed) e.last_used_at = std::move(text);
          else if (k == kSupersedes) e.supersedes = std::move(text);
          else if (k == kSupersededBy) e.superseded_by = std::move(text);
          else *targets[k] = std::move(text);
          break;
        }
        case kImportance: {
          auto n = s.number();
          double value = 0;
          // number() has already checked the grammar, so only the conversion can fail, as with
          // 1e999, which is out of range for a double.
          if (!n || std::from_chars(n->data(), n->data() + n->size(), value).ec != std::errc()) return std::nullopt;
          const float narrowed = static_cast<float>(value);
          e.importance = std::isfinite(narrowed) ? narrowed : clamp_importance(narrowed);
          break;
        }
        case kUseCount: if (!read_u32(s, e.use_count)) return std::nullopt; break;
        case kHelpful: if (!read_u32(s, e.helpful_count)) return std::nullopt; break;
        case kNoise: if (!read_u32(s, e.noise_count)) return std::nullopt; break;
        case kMisleading: if (!read_u32(s, e.misleading_count)) return std::nullopt; break;
        case kArchived:
          if (s.literal("true")) e.archived = true;
          else if (s.literal("false")) e.archived = false;
          else return std::nullopt;
          break;
        // The value of an unknown key is dropped, but it must still be read in order to reach the
        // next comma.
        case kUnknown:
          if (next == '"') {
            if (!s.string(text)) return std::nullopt;
          } else if (next == 't' || next == 'f') {
            if (!s.literal("true") && !s.literal("false")) return std::nullopt;
          } else if (!s.number()) {
            return std::nullopt;  // objects, arrays: the strict reader skips them
          }
          break;
      }
    } while (s.take(','));
    if (!s.take('}')) return std::nullopt;
  }
  if (!s.at_end()) return std::nullopt;
  // These are the keys without a default to fall back on, bits 0 to 7. A set bit means a value was
  // really read, since null for one of them has already ended the scan.
  constexpr std::uint32_t kRequired = (1u << kId) | (1u << kCategory) | (1u << kSummary) | (1u << kContent) |
                                      (1u << kImportance) | (1u << kSource) | (1u << kCreated) | (1u << kUpdated);
  if ((seen & kRequired) != kRequired) return std::nullopt;
  return e;
}

// Copies the text in runs: start marks the first byte not yet written, and a run is flushed when a
// character needs escaping. For a"b the "a" is flushed, the escaped quote follows, start becomes
// 2, and the final append adds "b".
void append_json_string(std::string& out, std::string_view text) {
  // A byte that is not UTF-8 would make the whole file unreadable as text.
  if (!util::is_valid_utf8(text)) return append_json_string(out, util::lossy_utf8(text));
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(start));
  out += '"';
}

}  // namespace quorvel::memory::store
