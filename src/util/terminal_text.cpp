/*
 * Cleans text in two independent ways. strip_terminal_sequences walks the raw bytes and removes
 * whole escape sequences, while printable_text repairs the UTF-8 and then swaps each control
 * character for a visible mark, so ESC "[31m" comes out as "?[31m".
 */
#include "util/terminal_text.hpp"

#include <algorithm>
#include <cstddef>

#include "util/utf8.hpp"

namespace quorvel::util {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes of the UTF-8 character starting with `lead` (1 for anything that is not a lead byte).
std::size_t utf8_width(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Leads of 0xF8 and above fail the test before this one, so they land here and count as one
  // byte.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string strip_terminal_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c != kEsc) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == ']') {  // operating-system command, up to BEL or ESC
      std::size_t j = i + 2;
      while (j < n && text[j] != kBel && text[j] != kEsc) ++j;
      if (j == n) break;
      if (text[j] == kBel) i = j + 1;
      else i = (j + 1 < n && text[j + 1] == '\\') ? j + 2 : j + 1;
      continue;
    }
    if (kind == '[') {  // control sequence, up to its final letter
      std::size_t j = i + 2;
      while (j < n && !is_ascii_letter(text[j])) ++j;
      if (j == n) break;
      i = j + 1;
      continue;
    }
    // Skips ESC and the whole character after it, so a multi-byte character is not split; the cap
    // keeps i from passing the end when that character is cut short.
    i += 1 + std::min(utf8_width(static_cast<unsigned char>(kind)), n - i - 1);
  }
  return out;
}

std::string printable_text(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
  if (plain) return std::string(text);
  // Repairing first means a 0xC2 met below has its continuation byte after it, and a stray byte
  // from 0x80 to 0x9F has already become U+FFFD.
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x20 || b == 0x7F) {
      out.push_back('?');
    } else if (b == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out.push_back('?');  // U+0080 to U+009F
      ++i;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

}  // namespace quorvel::util
