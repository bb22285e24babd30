#pragma once

#include <cstddef>
#include <span>
#include <string>

// Random bytes from OpenSSL's generator, for tokens, nonces, ids and unguessable names. Should it
// fail, the kernel's generator (std::random_device) fills in: nothing here may be predictable.
namespace quorvel::util {

void fill_random(std::span<unsigned char> out);

// `bytes` random bytes as 2 * `bytes` lower-case hex digits.
std::string random_hex(std::size_t bytes);

}  // namespace quorvel::util
