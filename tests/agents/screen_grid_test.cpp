/*
 * Feeds terminal output to a ScreenGrid and compares the screen with a one-string picture of it.
 * The table test uses a fresh grid for each case and passes the chunks one by one, so the cursor
 * and unfinished characters have to carry over between feed calls. In the resize test the checks
 * on the first grid build on the feeds and resizes before them.
 */
#include "agents/screen_grid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::agents {
namespace {

namespace screen_grid_cases {

// Every row of the screen, "|"-joined, rows that wrapped marked with "+" instead.
std::string shown(const ScreenGrid& grid) {
  std::string out;
  // Each row ends in its own mark, so blank rows show as bare bars.
  for (int row = 0; row < grid.rows(); ++row) out += grid.row_text(row) + (grid.wrapped(row) ? "+" : "|");
  return out;
}

}  // namespace screen_grid_cases

TEST(ScreenGrid, AppliesWhatAProgramDrawsWith) {
  using screen_grid_cases::shown;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string screen;  // 4 rows of 10 columns
  };
  // Positions in the sequences count from 1. In "moves over unchanged cells", y lands on column 3
  // and x on row 2, column 4; one up and two left leads back to column 3 of row 1, where z
  // replaces y: hezlo. In the region case only rows 2 and 3 scroll, so a is pushed out while top
  // stays. Some literals are split because a hex escape would swallow the hex digits after it.
  const std::vector<Case> cases = {
      {"lines", {"ab\r\ncd\r\n"}, "ab|cd|||"},
      {"a line feed keeps the column", {"ab\ncd"}, "ab|  cd|||"},
      {"moves over unchanged cells", {"hello\x1b[3Gy\x1b[2;4Hx\x1b[1A\x1b[2Dz"}, "hezlo|   x|||"},
      {"erasing in a row", {"abcdefgh\x1b[3G\x1b[K\r\n12345\x1b[3G\x1b[1K\r\nxyz\x1b[2K\r\nqrstuv\x1b[2G\x1b[2X"},
       "ab|   45||q  tuv|"},
      {"erasing the screen", {"a\r\nb\r\nc\x1b[2;1H\x1b[J", "\x1b[4;1Hd\x1b[3;1H\x1b[1J"}, "|||d|"},
      {"scrolling at the bottom", {"1\r\n2\r\n3\r\n4\r\n5"}, "2|3|4|5|"},
      {"a scrolling region", {"top\x1b[2;3r\x1b[3;1Ha\nb\nc\x1b[r\x1b[4;1Hend"}, "top| b|  c|end|"},
      {"inserting and deleting", {"abcdef\x1b[3G\x1b[2P\r\n12\x1b[1G\x1b[2@", "\x1b[1;1H\x1b[L"}, "|abef|  12||"},
      {"a row drawn past the edge wraps", {"0123456789ab"}, "0123456789+ab|||"},
      {"a long line wraps over rows", {"0123456789abcdefghij01234", "56789xy"}, "0123456789+abcdefghij+0123456789+xy|"},
      {"a full row then a line end does not wrap", {"0123456789\r\nab"}, "0123456789|ab|||"},
      {"an unfinished character before plain text", {"ab\xc3" "cd"}, "ab\xef\xbf\xbd" "cd||||"},
      {"a character split across reads", {"caf\xc3", "\xa9 \xe2\x9d", "\xaf"}, "caf\xc3\xa9 \xe2\x9d\xaf||||"},
      {"a double-width character takes two cells", {"\xe4\xb8\xad|\x1b[1;3Hx"}, "\xe4\xb8\xadx||||"},
      {"a bad byte shows as a replacement", {"a\xff" "b"}, "a\xef\xbf\xbd" "b||||"},
      {"titles, colours and modes draw nothing", {"\x1b]0;title\x07\x1b[1;31mred\x1b[0m\x1b[?25l\x1b[>0q\x1b(B!"}, "red!||||"},
      {"the alternate screen and back", {"main\x1b[?1049h\x1b[Halt", "\x1b[?1049l"}, "main||||"},
      {"saved and restored cursor", {"ab\x1b" "7\x1b[3;1Hzz\x1b" "8c"}, "abc||zz||"},
      // After the whole screen has scrolled, its top row is no longer the first in memory.
      {"scrolled, then a region and an inserted line",
       {"1\r\n2\r\n3\r\n4\r\n5\r\n6", "\x1b[2;3r\x1b[3;1H\nx\x1b[r\x1b[1;1H\x1b[L"}, "|3|5|x|"},
      {"scrolled, then characters deleted", {"1\r\n2\r\n3\r\n4\r\nabcdef\x1b[3G\x1b[2P"}, "2|3|4|abef|"},
      {"scrolled, then the alternate screen scrolled and back",
       {"1\r\n2\r\n3\r\n4\r\n5", "\x1b[?1049h\x1b[Halt\r\n\r\n\r\n\r\nz", "\x1b[?1049l\r\n6"}, "3|4|5|6|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenGrid grid(4, 10);
    for (const auto& chunk : c.chunks) grid.feed(chunk);
    EXPECT_EQ(shown(grid), c.screen);
  }
}

TEST(ScreenGrid, KeepsItsTextWhenResizedAndStaysWithinBounds) {
  using screen_grid_cases::shown;
  ScreenGrid grid(4, 10);
  grid.feed("0123456789\x1b[2;1Habc\x1b[4;10H");
  // The cursor sits on row 4, column 10, a cell the new size no longer has.
  grid.resize(3, 5);
  EXPECT_EQ(shown(grid), "01234|abc||");
  grid.feed("Z");  // the cursor was kept within the smaller screen
  EXPECT_EQ(grid.row_text(2), "    Z");
  // Widening does not bring back cut text: the first row stays 01234.
  grid.resize(3, 8);
  EXPECT_EQ(shown(grid), "01234|abc|    Z|");
  // Moves far past the edges and absurd sizes are held within bounds.
  grid.feed("\x1b[99999;99999Hq\x1b[99999A\x1b[99999Dp");
  EXPECT_EQ(shown(grid), "p1234|abc|    Z  q|");
  ScreenGrid scrolled(4, 10);
  scrolled.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
  // The screen shows 3, 4, 5, 6 before this; losing a row drops the bottom one.
  scrolled.resize(3, 10);
  EXPECT_EQ(shown(scrolled), "3|4|5|");
  ScreenGrid huge(1 << 20, 1 << 20);
  EXPECT_EQ(huge.rows(), ScreenGrid::kMaxRows);
  EXPECT_EQ(huge.cols(), ScreenGrid::kMaxCols);
}

}  // namespace
}  // namespace quorvel::agents
