/*
 * Checks the device id against a value worked out here: SHA-256 over host name, "linux" and build
 * architecture, cut to its first 8 bytes in hex.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "observability/sentry.hpp"

namespace quorvel::observability::sentry {
namespace {

TEST(SentryUser, HashedDeviceIdIsSixteenHexDigitsOfTheHostHash) {
  std::string id = hashed_device_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  EXPECT_EQ(hashed_device_id(), id);

  // The zeroed last byte is kept out of the call, so the name ends in a null even when it fills
  // the rest.
  char host[HOST_NAME_MAX + 1] = {0};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
#if defined(__x86_64__)
  EXPECT_STREQ(detail::build_arch(), "x86_64");
#endif
  std::string input = std::string(host) + "linux" + detail::build_arch();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr), 1);
  char expected[17];
  // Each pass overwrites the previous terminator; the last one, for i = 7, lands on index 16.
  for (int i = 0; i < 8; ++i) std::snprintf(expected + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(id, std::string(expected));
}


}  // namespace
}  // namespace quorvel::observability::sentry
