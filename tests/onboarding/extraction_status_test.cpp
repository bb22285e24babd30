// The extraction status file: what reads as a record, its exact written form, and the two
// default-output markers.

#include "onboarding/extraction_status.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/fixtures.hpp"

namespace quorvel::onboarding {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A record needs a string status, and one field of the wrong type, such as a numeric error, voids
// the whole record. A null error reads as absent, unknown keys are dropped, and the output key
// order does not depend on the input order.
TEST(ExtractionStatusFile, WhatReadsAsARecord) {
  testing::TempDir dir;
  const fs::path file = dir / "status.json";
  EXPECT_EQ(read_status_file(file).to_json().dump(), R"({"status":"not_started"})") << "no file";
  struct Case {
    const char* text;
    const char* reads_as;
  };
  for (const Case& c : std::vector<Case>{
           {"not json", R"({"status":"not_started"})"},
           {R"({"startedAt":"x"})", R"({"status":"not_started"})"},
           {R"({"status":3})", R"({"status":"not_started"})"},
           {R"({"status":"failed","error":7})", R"({"status":"not_started"})"},
           {R"(["running"])", R"({"status":"not_started"})"},
           {R"({"sessionId":"s","other":1,"status":"running","error":null})", R"({"status":"running","sessionId":"s"})"},
           {R"({"status":"completed","completedAt":"b","startedAt":"a"})",
            R"({"status":"completed","startedAt":"a","completedAt":"b"})"},
       }) {
    write_file(file, c.text);
    EXPECT_EQ(read_status_file(file).to_json().dump(), c.reads_as) << c.text;
  }
}

TEST(ExtractionStatusFile, WrittenWholeAsIndentedJsonWithoutAFinalNewline) {
  testing::TempDir dir;
  const fs::path file = dir / "status.json";
  // The session id is left unset here, and the expected text has no sessionId key: absent fields
  // are omitted, not written as null.
  ExtractionStatus s{"failed", "2026-03-05T09:04:07Z", "2026-03-05T09:05:00Z", "why", std::nullopt};
  ASSERT_TRUE(write_status_file(file, s));
  EXPECT_EQ(testing::read_file(file), "{\n  \"status\": \"failed\",\n  \"startedAt\": \"2026-03-05T09:04:07Z\",\n"
                                      "  \"completedAt\": \"2026-03-05T09:05:00Z\",\n  \"error\": \"why\"\n}");
  EXPECT_EQ(read_status_file(file), s);
  // The event payload leaves out both timestamps that the file keeps.
  EXPECT_EQ(status_changed_payload(s).dump(), R"({"status":"failed","error":"why"})");
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "status.json") << "no temporary file left";
  // The writer does not create the parent folder; a missing one makes it return false.
  EXPECT_FALSE(write_status_file(dir / "missing-dir" / "status.json", s));
}

TEST(ExtractionStatusFile, TimestampsAreWholeSecondsUtc) {
  EXPECT_TRUE(std::regex_match(now_iso8601(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now_iso8601();
}

TEST(DefaultOutputs, TheMarkerCountsOnlyInTheFirstThreeLines) {
  testing::TempDir q;
  struct Case {
    std::optional<std::string> text;  // none: no file
    bool still_default;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                         {"", false},
                                         {"x\r\ny\r\n   MARKER here\n", true},
                                         {"MARKER", true},
                                         {"a\nb\nc\nMARKER\n", false}}) {
    std::error_code ec;
    // Both files go before each case, so a case without text really runs with no file.
    fs::remove(q / "project.md", ec);
    fs::remove(q / "design-system/design-system.md", ec);
    if (c.text) {
      // The two files have different marker sentences, so one table serves both: the six letters
      // of MARKER are swapped for the sentence of the file being written.
      auto fill = [&](const std::string& marker) {
        std::string t = *c.text;
        if (auto at = t.find("MARKER"); at != std::string::npos) t.replace(at, 6, marker);
        return t;
      };
      write_file(q / "project.md", fill("> This is a default project profile."));
      write_file(q / "design-system/design-system.md", fill("> This is a default template."));
    }
    EXPECT_EQ(is_default_profile(q.path()), c.still_default) << c.text.value_or("(no file)");
    EXPECT_EQ(is_default_template(q.path()), c.still_default) << c.text.value_or("(no file)");
  }
}

}  // namespace
}  // namespace quorvel::onboarding
