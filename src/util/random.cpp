/*
 * Fills buffers with random bytes and turns such bytes into hex text.
 */
#include "util/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <random>
#include <vector>

namespace quorvel::util {

void fill_random(std::span<unsigned char> out) {
  // RAND_bytes takes an int length, so a larger buffer goes straight to the fallback below.
  if (out.size() <= static_cast<std::size_t>(INT_MAX) && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1)
    return;
  std::random_device device;
  for (auto& b : out) b = static_cast<unsigned char>(device());
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  fill_random(raw);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char b : raw) {
    // High half first: 0x3a gives "3a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace quorvel::util
