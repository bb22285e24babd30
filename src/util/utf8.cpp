/*
 * Decodes, checks, repairs, counts and trims UTF-8 text. scan does the decoding for the rest: it
 * moves at least one byte forward even on bad input, so the loops built on it end. decode_utf8
 * turns a failure into 0 for callers that stop there, whereas lossy_utf8, char_count and
 * first_chars step over the bad bytes by scan's length, which is why their counts agree. The
 * functions that return a view point into the caller's text, which must outlive the result.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quorvel::util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed prefix of the sequence at `pos` when it is ill-formed (at least 1),
// or the full length with `ok` set. Bounds of the second byte follow the Unicode table of
// well-formed byte sequences, which rules out overlong forms, surrogates and values past U+10FFFF.
std::size_t scan(std::string_view s, std::size_t pos, char32_t& cp, bool& ok) {
  ok = false;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    ok = true;
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They, stray
  // continuation bytes and 0xF5 to 0xFF reach the last branch and count as one bad byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which fits in two
    // bytes; after 0xED one above 0x9F would spell a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // The same for four bytes: below 0x90 the value fits in three, and above 0x8F it passes
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) return i;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // The offending byte is not counted, so it is read afresh as a possible start: E2 82 41
    // returns 2, and "A" survives as its own character.
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) return i;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  ok = true;
  return i;
}

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t decode_utf8(std::string_view bytes, std::size_t pos, char32_t& code_point) {
  bool ok = false;
  char32_t cp = 0;
  std::size_t n = scan(bytes, pos, cp, ok);
  if (!ok) return 0;
  // Set only on success; after a return of 0 the caller's variable holds whatever it held before.
  code_point = cp;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the width is chosen, so the substitute takes the three-byte branch.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Files are mostly ASCII: eight bytes at a time while none has its high bit set.
    std::uint64_t word = 0;
    if (bytes.size() - i >= sizeof word) {
      // memcpy reads the word at any alignment, and the mask is the same for each byte, so byte
      // order does not matter.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decode_utf8(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool ok = false;
    char32_t cp = 0;
    std::size_t n = scan(bytes, i, cp, ok);
    if (ok) {
      // Copies the source bytes as they are, so well-formed text comes back unchanged.
      out.append(bytes.substr(i, n));
    } else {
      append_utf8(out, kReplacement);
    }
    i += n;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    bool ok = false;
    char32_t cp = 0;
    i += scan(text, i, cp, ok);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Stops at the count or the end of the text, whichever comes first, so the cut falls between
  // characters and a large count returns the whole text.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    bool ok = false;
    char32_t cp = 0;
    i += scan(text, i, cp, ok);
  }
  return text.substr(0, i);
}

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t n = decode_utf8(text, begin, cp);
    // The length is tested first because cp has no value when decoding fails; an ill-formed byte
    // thus ends the trimming and is kept.
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most four bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t cp;
    std::size_t n = decode_utf8(text, start, cp);
    // The decoded character must reach exactly to end. For "a" followed by a stray 0x80, the step
    // back lands on "a", which decodes to one byte of the two, so trimming stops and both stay.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string trim_copy(std::string_view text) { return std::string(trim(text)); }

std::string_view trim_ascii(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_white_space(text[begin])) ++begin;
  while (end > begin && is_ascii_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Bytes of a multi-byte UTF-8 character are 0x80 or above, so they fall outside the range and
  // stay whole.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace quorvel::util
