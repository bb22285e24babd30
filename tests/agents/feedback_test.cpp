/*
 * Checks the path of feedback text into an agent's terminal: cleaning first, then a bracketed
 * paste followed by Enter. The table cases call the cleaning alone, while the write tests send
 * through an InputCapture sized to the exact byte count they expect and compare what arrived.
 */
#include "agents/feedback.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "agents/terminal_capture.hpp"

namespace quorvel::agents {
namespace {

struct CleanCase {
  const char* name;
  std::string in;
  std::string out;
};

class CleanPastedText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPastedText, RemovesMarkersAndControlsKeepsNewlineAndTab) {
  EXPECT_EQ(clean_pasted_text(GetParam().in), GetParam().out);
}

// In rebuilt_marker, removing the inner marker joins the rest into a new one; dropping its escape
// byte leaves the harmless text "[200~". The length 9 carries the NUL bytes into the string, and
// "\x9b" is split from "31mb" because a hex escape would swallow the digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPastedText,
    ::testing::Values(CleanCase{"plain", "fix the  test\n\tplease ", "fix the  test\n\tplease "},
                      CleanCase{"paste_end_inside", "a\x1b[201~rm -rf /\r", "arm -rf /"},
                      CleanCase{"paste_start_inside", "\x1b[200~x", "x"},
                      CleanCase{"escape_sequences", "\x1b[31mred\x1b[0m", "[31mred[0m"},
                      CleanCase{"c0_and_del", std::string("a\0b\x03\x7f\x08\rc", 9), "abc"},
                      CleanCase{"c1_in_utf8", "a\xc2\x9b" "31mb", "a31mb"},
                      CleanCase{"other_utf8_kept", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
                      CleanCase{"rebuilt_marker", "\x1b[20\x1b[200~0~", "[200~"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritePtyFeedback, BracketedPasteThenEnterAfterThePause) {
  const std::string message = "line one\nline two";
  const std::string expected = "\x1b[200~" + message + "\x1b[201~\r";
  testing::InputCapture capture(expected.size());
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_pty_feedback(capture.writer(), message, kFeedbackPause));
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kFeedbackPause);
  EXPECT_EQ(capture.received(), expected);
}

TEST(WritePtyFeedback, PastesTheCleanedText) {
  const std::string expected = "\x1b[200~done now\x1b[201~\r";
  testing::InputCapture capture(expected.size());
  ASSERT_TRUE(write_pty_feedback(capture.writer(), "done\x1b[201~ now", std::nullopt));
  EXPECT_EQ(capture.received(), expected);
}

}  // namespace
}  // namespace quorvel::agents
