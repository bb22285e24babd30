/*
 * Decides from header values and the server's port whether a request carries the token and whether
 * it addresses this server. The checks are independent and stateless; the host and origin checks
 * share one loopback comparison.
 */
#include "mcp/auth.hpp"

#include <openssl/crypto.h>

#include "util/random.hpp"

namespace quorvel::mcp::auth {

namespace {

constexpr std::string_view kScheme = "Bearer ";

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "<name>:<port>" with the name one of the loopback names.
bool names_loopback(std::string_view authority, std::uint16_t port) {
  // Splits at the last colon and compares the port as text, so for port 4000 "localhost:4000"
  // passes, while "localhost" and "localhost:04000" do not.
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.substr(colon + 1) != std::to_string(port)) return false;
  std::string_view name = authority.substr(0, colon);
  return name == "127.0.0.1" || iequals_ascii(name, "localhost");
}

}  // namespace

std::string generate_token() {
  return util::random_hex(32);
}

bool presents_valid_token(std::optional<std::string_view> authorization, std::string_view expected) {
  // Without the test for an empty expected token, a bare "Bearer " would match it.
  if (!authorization || expected.empty()) return false;
  std::string_view value = *authorization;
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  if (value.size() < kScheme.size() || value.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view presented = value.substr(kScheme.size());
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (presented.size() != expected.size()) return false;
  // Constant time over the token's length, so timing tells nothing about how much matched.
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
  return host && names_loopback(*host, port);
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  // Clients other than browsers commonly send no Origin header.
  if (!origin) return true;
  constexpr std::string_view kHttp = "http://";
  if (origin->size() <= kHttp.size() || !iequals_ascii(origin->substr(0, kHttp.size()), kHttp)) return false;
  return names_loopback(origin->substr(kHttp.size()), port);
}

}  // namespace quorvel::mcp::auth
