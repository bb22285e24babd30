/*
 * Hashes the input in one OpenSSL call and spells the leading digest bytes as hex, high nibble
 * first, so each byte taken gives two characters.
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

namespace quorvel::util {

std::string sha256_hex(std::string_view data, std::size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Asking for more than the digest holds stops at len.
  for (std::size_t i = 0; i < bytes && i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace quorvel::util
