#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::util {

// Lower-case hex of the first `bytes` bytes of the SHA-256 digest of `data` (all 32 by default);
// empty text in the unlikely case the digest cannot be computed.
std::string sha256_hex(std::string_view data, std::size_t bytes = 32);

}  // namespace quorvel::util
