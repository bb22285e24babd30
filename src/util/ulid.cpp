/*
 * Packs the clock's milliseconds and random bytes into 16 bytes and writes them as one number in
 * base 32. The time fills the high bits and the alphabet ascends in ASCII order, so comparing ids
 * as text orders them by millisecond; within one millisecond the random part decides.
 */
#include "util/ulid.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <span>

#include "util/random.hpp"

namespace quorvel::util {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

std::string new_ulid() {
  const std::uint64_t ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::array<unsigned char, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  fill_random(std::span(bytes).subspan(6));

  // 128 bits as 26 base-32 digits, most significant first (the first digit carries 3 bits).
  std::string out(26, '0');
  unsigned __int128 v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  // Digits come off the low end, so the text fills from the right.
  for (int i = 25; i >= 0; --i) {
    out[i] = kAlphabet[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

std::string new_ulid_lower() {
  std::string s = new_ulid();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_ulid(std::string_view text) {
  if (text.size() != 26) return false;
  for (char c : text) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool found = false;
    for (const char* p = kAlphabet; *p; ++p) found |= (*p == u);
    if (!found) return false;
  }
  // 26 digits could hold 130 bits; a first digit above 7 would need more than 128.
  return text[0] <= '7';
}

}  // namespace quorvel::util
