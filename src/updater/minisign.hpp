#pragma once

// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, plus a signature over the
// trusted comment), checked against the public key the program was built with. An update is
// installed only when its bundle verifies here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as a minisign public-key file (a comment line, then the key line), as
// the Base64 of such a file (the form the application's configuration carries), or as the bare
// key line. Error: "Invalid updater public key: <reason>".
Result<PublicKey> parse_public_key(std::string_view text);

// Checks `data` against a minisign signature file's text (or the Base64 of that text, the form
// release manifests carry) and gives back its trusted comment, which the same key signed. Only
// prehashed signatures ("ED") are accepted. Errors begin with "The update's signature ", e.g.
// "The update's signature does not verify".
Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature);

}  // namespace quorvel::updater::minisign
