#pragma once

// Stored record files checked against their reader and writer, one fixture file a case: a file
// the writer wrote must read and be written again to the same bytes; a file in another accepted
// form must read and be written as a named canonical file; a file the strict reader rejects must
// fail with exactly the message given.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "util/result.hpp"

namespace quorvel::testing {

struct RecordFixture {
  std::string file;
  // Empty: the file reads and is written back to the same bytes. "=other.json": it reads and is
  // written as other.json holds. Anything else: the reader's exact error.
  std::string expect;
};

inline std::string fixture_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "no fixture " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `read(text)` gives Result<R>; `write(record)` gives the written text (std::string or
// Result<std::string>).
template <class Read, class Write>
void check_record_fixtures(const std::filesystem::path& dir, std::initializer_list<RecordFixture> cases, Read read,
                           Write write) {
  for (const RecordFixture& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture_text(dir / c.file);
    auto record = read(text);
    const bool rejects = !c.expect.empty() && !c.expect.starts_with("=");
    if (rejects) {
      ASSERT_FALSE(record) << "read although it should fail with: " << c.expect;
      EXPECT_EQ(record.error(), c.expect);
      continue;
    }
    ASSERT_TRUE(record) << record.error();
    const std::string canonical = c.expect.empty() ? text : fixture_text(dir / c.expect.substr(1));
    std::string written;
    if constexpr (requires { write(*record).error(); }) {
      auto out = write(*record);
      ASSERT_TRUE(out) << out.error();
      written = *out;
    } else {
      written = write(*record);
    }
    EXPECT_EQ(written, canonical);
    // What was written reads back as the same record.
    auto again = read(written);
    ASSERT_TRUE(again) << again.error();
    if constexpr (requires { *again == *record; }) {
      EXPECT_TRUE(*again == *record);
    }
  }
}

}  // namespace quorvel::testing
