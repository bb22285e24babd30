#include "util/terminal_text.hpp"

#include <gtest/gtest.h>

namespace quorvel::util {
namespace {

TEST(TerminalText, PrintableTextShowsWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, kept as it is", "plain text, kept as it is"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},                      // letters beyond ASCII stay
      {"title\x1b]0;owned\x07", "title?]0;owned?"},                                  // operating-system command
      {"\x1b[2Jcleared", "?[2Jcleared"},                                              // control sequence
      {"two\nlines\r\tand\x7f", "two?lines??and?"},                                   // C0 and DEL
      {std::string("nul\0cut", 7), "nul?cut"},                                        // a NUL ends no line
      {"\xC2\x9B" "2J and \xC2\x85", "?2J and ?"},                                    // C1 (CSI, next line)
      {"\xC2\xA0no-break", "\xC2\xA0no-break"},                                      // U+00A0 is shown
      {"raw \x9B" "2J", "raw \xEF\xBF\xBD" "2J"},                                     // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace quorvel::util
