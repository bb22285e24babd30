// The consent file as stored: each fixture read and written again as the named file holds. A file
// the reader refuses counts as no answer yet.

#include <gtest/gtest.h>

#include "mcp_consent/consent.hpp"
#include "support/fixtures.hpp"
#include "support/record_fixtures.hpp"

namespace quorvel::mcp_consent {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::fixture_text;

const fs::path kFixtures = fs::path(QUORVEL_SOURCE_DIR) / "tests/mcp_consent/fixtures";

TEST(StoredConsent, ReadAndWriteAsStored) {
  struct Case {
    const char* file;
    const char* written_as;
  };
  for (const Case& c : {
           Case{"granted.json", "granted.json"},
           Case{"revoked.json", "revoked.json"},
           Case{"declined.json", "declined.json"},
           Case{"not-asked.json", "not-asked.json"},
           Case{"nulls.json", "revoked.json"},
           Case{"false-marker.json", "declined.json"},
           Case{"unknown-status.json", "not-asked.json"},
           Case{"missing-status.json", "not-asked.json"},
           Case{"marker-text.json", "not-asked.json"},
           Case{"duplicate-status.json", "not-asked.json"},
       }) {
    SCOPED_TRACE(c.file);
    quorvel::testing::TempDir from, to;
    quorvel::testing::write_file(from.path() / ".quorvel/mcp-consent.json", fixture_text(kFixtures / c.file));
    ASSERT_TRUE(write_consent(to.path(), read_consent(from.path())));
    EXPECT_EQ(quorvel::testing::read_file(to.path() / ".quorvel/mcp-consent.json"),
              fixture_text(kFixtures / c.written_as));
  }
}

}  // namespace
}  // namespace quorvel::mcp_consent
