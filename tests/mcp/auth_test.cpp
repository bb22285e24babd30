/*
 * Checks the gate in front of the local server: a random token is made for the run, a request must
 * present it in one exact header form, and its Host and Origin headers must name this server on
 * its own port. The three checks are plain functions of header values and the expected token or
 * port, so the tests need no running server. Matching is strict on purpose, and most rows are near
 * misses that a looser parser would accept.
 */
#include "mcp/auth.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvel::mcp::auth {
namespace {

// A full match of 64 hex digits means 256 bits of token. Two calls must differ, which rules out a
// fixed or cached value.
TEST(McpAuth, TokensAreFreshLowerCaseHex) {
  std::string a = generate_token(), b = generate_token();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, b);
}

// The scheme is matched by case and with exactly one space, and nothing is trimmed, so each row
// changes one detail of the valid header.
TEST(McpAuth, OnlyTheExactBearerFormPresentsTheToken) {
  const std::string token = std::string(63, 'a') + "f";
  struct Case {
    const char* name;
    std::optional<std::string> header;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"exact", "Bearer " + token, true},
      {"lower-case scheme", "bearer " + token, false},
      {"two spaces", "Bearer  " + token, false},
      {"trailing space", "Bearer " + token + " ", false},
      {"upper-case token", "Bearer " + std::string(63, 'A') + "F", false},
      {"scheme alone", "Bearer ", false},
      {"short", "Bear", false},
      {"byte above 0x7e", "Bearer " + token + "\x80", false},
      {"non-ascii before a right token", "\xc3\xa9 Bearer " + token, false},
      {"control byte", "Bearer\x01" + token, false},
      {"previous run's token", "Bearer " + std::string(64, 'b'), false},
      {"no header", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> header;
    // The view borrows from the string inside the case, which lives as long as the loop, so
    // nothing dangles.
    if (c.header) header = *c.header;
    EXPECT_EQ(presents_valid_token(header, token), c.valid) << c.name;
  }
  // A tab is a permitted byte, but it makes the token differ.
  EXPECT_FALSE(presents_valid_token("Bearer \t" + token.substr(1), token));
  // Here the presented and the expected token are both empty and would compare equal, so the empty
  // expected token needs its own refusal.
  EXPECT_FALSE(presents_valid_token("Bearer ", ""));  // no expected token: never valid
}

TEST(McpAuth, HostAndOriginMustNameThisServerOnLoopback) {
  EXPECT_TRUE(host_allowed("127.0.0.1:4100", 4100));
  EXPECT_TRUE(host_allowed("localhost:4100", 4100));
  EXPECT_TRUE(host_allowed("LOCALHOST:4100", 4100));
  // The whole value must match: "41000" begins with the right port, and one of the host names
  // begins with "localhost". A host without a port is refused too.
  for (const char* bad : {"127.0.0.1:41000", "127.0.0.1", "localhost", "127.0.0.2:4100", "attacker.test:4100",
                          "localhost.attacker.test:4100", "[::1]:4100", ""})
    EXPECT_FALSE(host_allowed(bad, 4100)) << bad;
  EXPECT_FALSE(host_allowed(std::nullopt, 4100));
  // A missing Origin is accepted while a missing Host is not. Browsers add Origin to cross-site
  // requests that could do harm, and clients that aren't browsers usually send none.
  EXPECT_TRUE(origin_allowed(std::nullopt, 4100));
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:4100", 4100));
  EXPECT_TRUE(origin_allowed("http://localhost:4100", 4100));
  // Browsers send the literal "null" for pages without a real origin, so it must not be treated
  // like a missing header. Scheme and port count as well as the host.
  for (const char* bad : {"null", "http://attacker.test", "https://127.0.0.1:4100", "http://127.0.0.1:4101", "", "http://"})
    EXPECT_FALSE(origin_allowed(bad, 4100)) << bad;
}

}  // namespace
}  // namespace quorvel::mcp::auth
