/*
 * Checks, with pairs of input and expected output, that credentials inside URLs are replaced by a
 * marker while other text comes through unchanged.
 */
#include <gtest/gtest.h>

#include "util/redact.hpp"

namespace quorvel::util {
namespace {

// A slash, a question mark or a space before the at sign means there are no credentials, so that
// URL stays whole.
TEST(RedactCredentials, ReplacesWhatStandsBetweenSchemeAndAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"fatal: https://user:pw@example.com/r.git", "fatal: https://<credentials-redacted>@example.com/r.git"},
      {"a https://x@h b ssh://y:z@h2", "a https://<credentials-redacted>@h b ssh://<credentials-redacted>@h2"},
      {"https://example.com/path@x", "https://example.com/path@x"},    // "/" before "@": no credentials
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"'https://u p@h'", "'https://u p@h'"},
      {"https://user:pw\nmore@h", "https://<credentials-redacted>@h"},  // a line break does not stop it
      {"no url here @ all", "no url here @ all"},
      {"https://no-at-sign", "https://no-at-sign"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_credentials(in), out) << in;
}

}  // namespace
}  // namespace quorvel::util
