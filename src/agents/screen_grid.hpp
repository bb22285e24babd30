#pragma once

// What a terminal shows after some output, as far as its text goes: a grid of characters that
// applies the cursor moves, erases, insertions, deletions and scrolls a full-screen program such
// as the agent CLI draws with. The CLI redraws in place (skipping cells that did not change,
// erasing and rewriting lines, clearing the screen and drawing it anew), so its raw output does
// not hold its text in reading order; this replays it. Colours, modes and titles are skipped.
// Every character takes one cell.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agents {

class ScreenGrid {
 public:
  // Sizes are kept within 1..kMaxRows and 1..kMaxCols.
  static constexpr int kMaxRows = 500;
  static constexpr int kMaxCols = 1000;

  ScreenGrid(int rows, int cols);

  // Keeps the text at the top left; the cursor stays within the new size.
  void resize(int rows, int cols);
  // Applies output; a sequence or character split across two feeds is completed by the next.
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The row's text as UTF-8, blanks as spaces, without trailing blanks.
  std::string row_text(int row) const;
  // The column of the row's first character; cols() for a blank row.
  int first_column(int row) const;
  // Whether the program wrote past the row's right edge, so its text goes on in the next row.
  bool wrapped(int row) const { return wrapped_[static_cast<std::size_t>(row)]; }

 private:
  enum class Mode { Text, Escape, Control, String, StringEscape, Charset };

  // Rows are kept in a ring: scrolling the whole screen moves where the top row is, not the cells.
  std::size_t index(int row, int col) const {
    const int physical = row + first_row_ < rows_ ? row + first_row_ : row + first_row_ - rows_;
    return static_cast<std::size_t>(physical * cols_ + col);
  }
  char32_t& cell(int row, int col) { return cells_[index(row, col)]; }
  char32_t cell(int row, int col) const { return cells_[index(row, col)]; }
  std::vector<char32_t>::iterator row_start(int row) { return cells_.begin() + static_cast<std::ptrdiff_t>(index(row, 0)); }
  // Puts the top row first in memory again.
  void straighten();
  void put(char32_t ch);
  // put() of each of a run of printable ASCII characters.
  void put_ascii(std::string_view run);
  void move_to(int row, int col);
  void line_feed();
  void reverse_line_feed();
  void scroll_up(int top, int count);
  void scroll_down(int top, int count);
  void erase(int row, int from, int to);
  void erase_rows(int from, int to);
  // Moves the cells from the cursor to the row's end right (inserting blanks) or left (deleting).
  void shift_cells(int by);
  void control(char final);
  void private_mode(char final);
  void text_byte(unsigned char c);

  int rows_;
  int cols_;
  std::vector<char32_t> cells_;
  int first_row_ = 0;  // where in cells_ the top row is
  std::vector<bool> wrapped_;  // the row's text goes on in the next row
  int row_ = 0;
  int col_ = 0;
  int saved_row_ = 0;
  int saved_col_ = 0;
  int top_margin_ = 0;
  int bottom_margin_ = 0;  // last row of the scrolling region
  bool wrap_pending_ = false;
  std::vector<char32_t> main_cells_;  // the main screen while the alternate one is shown
  int main_first_row_ = 0;
  bool alternate_ = false;

  Mode mode_ = Mode::Text;
  std::string params_;
  char32_t code_point_ = 0;  // a UTF-8 sequence being read
  int continuation_left_ = 0;
};

}  // namespace quorvel::agents
