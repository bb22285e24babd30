#pragma once

#include <string>

// ULIDs: 26 characters of Crockford Base32, 48 bits of milliseconds then 80 random bits, so they
// sort by creation time. The standard form is upper case; session ids use the lower-case form.
namespace quorvel::util {

std::string new_ulid();
std::string new_ulid_lower();

bool is_ulid(std::string_view text);  // 26 Crockford characters, either case

}  // namespace quorvel::util
