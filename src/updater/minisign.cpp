/*
 * Parses minisign public keys and checks a minisign signature over a block of data. Both inputs
 * pass through `unwrap_file` and `lines_of`, which reduce the accepted forms to plain lines.
 * `verify` then checks the layout, the key id, the signature over the data's BLAKE2b digest and
 * finally the signature over the comment. The comment is returned only when all of these hold, so
 * a caller must not read it from the file by other means.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace quorvel::updater::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end is part of the prefix: the signed comment begins right after it, and
// keeping the space would change the signed bytes.
constexpr std::string_view kTrusted = "trusted comment: ";

// Turns "a\r\nb\n\n" into "a" and "b". Empty lines in the middle are kept, so they count in the
// callers' checks. The results are views, so the text passed in must stay alive while they are
// used.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A file given as itself, or as the Base64 of its text (what configurations and manifests carry,
// since a value on one line cannot hold the line break).
std::string unwrap_file(std::string_view text) {
  text = util::trim_ascii(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  if (auto decoded = util::base64_decode(text); decoded && util::trim_ascii(*decoded).starts_with(kUntrusted))
    return std::string(util::trim_ascii(*decoded));
  // Anything else is passed on unchanged, which lets a bare key line without a comment reach
  // `parse_public_key`.
  return std::string(text);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `signature` must point to 64 readable bytes; no length is passed, so callers check the decoded
// size first.
bool ed25519_verify(const PublicKey& key, std::string_view message, const std::uint8_t* signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL may return 0 or a negative value on failure, so only a comparison with 1 counts as
  // success.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// None means the digest could not be computed, which `verify` reports apart from a signature that
// does not match.
std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) return std::nullopt;
  std::string out(64, '\0');
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n) != 1 || n != 64)
    return std::nullopt;
  return out;
}

Result<PublicKey> key_from_line(std::string_view line) {
  auto raw = util::base64_decode(util::trim_ascii(line));
  if (!raw) return fail("Invalid updater public key: not Base64");
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (raw->size() != 42) return fail("Invalid updater public key: wrong length");
  if (raw->substr(0, 2) != "Ed") return fail("Invalid updater public key: not an Ed25519 key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string file = unwrap_file(text);
  if (util::trim_ascii(file).empty()) return fail("Invalid updater public key: empty");
  auto lines = lines_of(file);
  // A single line is taken as the key itself; with two, the first must be the comment.
  if (lines.size() == 1) return key_from_line(lines[0]);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("Invalid updater public key: expected a comment line and a key line");
  return key_from_line(lines[1]);
}

Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature) {
  std::string file = unwrap_file(signature);
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("The update's signature is not a minisign signature");

  auto sig = util::base64_decode(util::trim_ascii(lines[1]));
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature. This check is what
  // keeps the reads at offsets 2 and 10 within the buffer.
  if (!sig || sig->size() != 74) return fail("The update's signature is not a minisign signature");
  // The tag's case matters: "ED" marks a signature over the BLAKE2b-512 digest, which is what is
  // checked below, while the key's own tag is "Ed".
  if (sig->substr(0, 2) != "ED") return fail("The update's signature is not of the prehashed kind");
  // The id only gives a clearer error for a different key; the proof is the Ed25519 check that
  // follows.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const std::uint8_t*>(sig->data() + 2)))
    return fail("The update's signature was made with another key");

  auto digest = blake2b512(data);
  if (!digest) return fail("The update's signature cannot be checked: BLAKE2b is unavailable");
  const auto* file_sig = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  if (!ed25519_verify(key, *digest, file_sig)) return fail("The update's signature does not verify");

  // The trusted comment is signed together with the file signature, so it cannot be swapped.
  auto global = util::base64_decode(util::trim_ascii(lines[3]));
  if (!global || global->size() != 64) return fail("The update's signature is not a minisign signature");
  // The comment is not trimmed, since its exact bytes are signed.
  std::string comment(lines[2].substr(kTrusted.size()));
  // The message is the 64 raw signature bytes followed directly by the comment, so a 20-byte
  // comment makes 84 bytes.
  if (!ed25519_verify(key, sig->substr(10, 64) + comment, reinterpret_cast<const std::uint8_t*>(global->data())))
    return fail("The update's signature does not verify");
  return comment;
}

}  // namespace quorvel::updater::minisign
