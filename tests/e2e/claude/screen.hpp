#pragma once

// What a terminal of a given size shows after some output: enough of a terminal to read the
// agent CLI's screen in tests. The CLI redraws in place (cursor moves, erases, skipping cells that
// did not change), so its raw output does not hold its text in reading order; this replays it.
// Rows that scroll off the top, or are cleared with the whole screen, are kept as history.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::e2e {

class Screen {
 public:
  Screen(int rows, int cols);

  void feed(std::string_view bytes);
  // The history, then the screen's rows, each without trailing blanks, joined by line feeds.
  std::string text() const;

 private:
  using Row = std::vector<std::string>;  // one UTF-8 character (or "") per cell

  void put(std::string ch);
  void line_feed();
  void csi(char final, const std::string& params);
  void erase_in_line(int from, int to);
  void clear_screen();
  int param(const std::vector<int>& p, std::size_t i, int fallback) const;
  static std::string row_text(const Row& row);

  int rows_;
  int cols_;
  std::vector<Row> cells_;
  std::vector<std::string> history_;
  int row_ = 0;
  int col_ = 0;
  int saved_row_ = 0;
  int saved_col_ = 0;
  bool wrap_pending_ = false;
  // A sequence or character split across two feeds.
  std::string pending_;
};

}  // namespace quorvel::e2e
