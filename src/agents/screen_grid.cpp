/*
 * Replays terminal output into a grid of code points so that the text on screen can be read back
 * row by row. feed() is a byte-driven state machine whose mode, parameters and half-read character
 * persist between calls. Text goes to put() or put_ascii(), and completed control sequences go to
 * control(), which moves the cursor, erases or scrolls. Rows are addressed through a ring offset,
 * so code that needs the top row first in memory must undo the offset beforehand. A cell of 0 is
 * blank, and wrap_pending_ holds back the change of row after the last column until another
 * character arrives.
 */
#include "agents/screen_grid.hpp"

#include <algorithm>
#include <cstdlib>
#include <array>

#include "util/utf8.hpp"

namespace quorvel::agents {

namespace {

// Bounds what an unfinished control sequence can store: further parameter bytes are dropped, but
// the sequence is still read to its final byte.
constexpr std::size_t kParamsLimit = 64;
constexpr char32_t kReplacement = 0xFFFD;
// The right half of a double-width character: no text of its own.
constexpr char32_t kRightHalf = 0xFFFFFFFF;

constexpr bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Characters that take no column, which put() drops: storing one would push the rest of the row a
// cell to the right.
bool zero_width(char32_t c) {
  return (c >= 0x300 && c < 0x370) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F);
}

// Characters that take two columns. put() has to advance as far as the drawing program assumes, or
// its later cursor moves land on the wrong cells.
bool double_width(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// The numbers of a control sequence's parameters; -1 where one is absent.
std::array<int, 16> numbers(std::string_view params, std::size_t& count) {
  // Every slot starts at -1, so callers may read p[1] even when one number was given. "5;;7" gives
  // 5, -1, 7 and a count of 3; empty input gives a count of 1 with p[0] at -1.
  std::array<int, 16> out{};
  out.fill(-1);
  count = 0;
  int value = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing int, both here and in later sums with
      // the cursor position.
      value = std::min((value < 0 ? 0 : value * 10) + (c - '0'), 100000);
    } else if (c == ';' || c == ':') {
      if (count < out.size()) out[count++] = value;
      value = -1;
    }
  }
  if (count < out.size()) out[count++] = value;
  return out;
}

// Moves the cells of [first, end) by `k` toward its start (or its end), blanking those left behind.
void shift(std::vector<char32_t>::iterator first, std::vector<char32_t>::iterator end, std::ptrdiff_t k, bool toward_start) {
  // Rotation carries the k dropped cells to the far end, where they are blanked: removing 2 from a
  // b c d e gives c d e a b, then c d e and two blanks. k must not exceed the length of the range.
  if (toward_start) {
    std::rotate(first, first + k, end);
    std::fill(end - k, end, 0);
  } else {
    std::rotate(first, end - k, end);
    std::fill(first, first + k, 0);
  }
}

// Expects the top row first in `from`, so resize() undoes the ring offset before calling. Rows and
// columns beyond the new size are cut, and added ones stay blank.
std::vector<char32_t> copied(const std::vector<char32_t>& from, int from_rows, int from_cols, int rows, int cols) {
  std::vector<char32_t> to(static_cast<std::size_t>(rows * cols), 0);
  for (int r = 0; r < std::min(rows, from_rows); ++r)
    for (int c = 0; c < std::min(cols, from_cols); ++c)
      to[static_cast<std::size_t>(r * cols + c)] = from[static_cast<std::size_t>(r * from_cols + c)];
  return to;
}

}  // namespace

// The buffers are sized from the clamped members, not the arguments: 0 rows and 5000 columns
// become 1 and 1000.
ScreenGrid::ScreenGrid(int rows, int cols)
    : rows_(std::clamp(rows, 1, kMaxRows)),
      cols_(std::clamp(cols, 1, kMaxCols)),
      cells_(static_cast<std::size_t>(rows_ * cols_), 0),
      wrapped_(static_cast<std::size_t>(rows_), false),
      bottom_margin_(rows_ - 1) {}

void ScreenGrid::straighten() {
  std::rotate(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(first_row_ * cols_), cells_.end());
  first_row_ = 0;
}

void ScreenGrid::resize(int rows, int cols) {
  rows = std::clamp(rows, 1, kMaxRows);
  cols = std::clamp(cols, 1, kMaxCols);
  if (rows == rows_ && cols == cols_) return;
  straighten();
  cells_ = copied(cells_, rows_, cols_, rows, cols);
  // The stored main screen is resized as well, while rows_ and cols_ still hold the old size;
  // otherwise leaving the alternate screen would bring back cells of the wrong dimensions.
  if (alternate_) {
    std::rotate(main_cells_.begin(), main_cells_.begin() + static_cast<std::ptrdiff_t>(main_first_row_ * cols_), main_cells_.end());
    main_first_row_ = 0;
    main_cells_ = copied(main_cells_, rows_, cols_, rows, cols);
  }
  wrapped_.assign(static_cast<std::size_t>(rows), false);
  rows_ = rows;
  cols_ = cols;
  // The old margins may lie outside the new grid, so the scrolling region becomes the whole screen
  // again.
  top_margin_ = 0;
  bottom_margin_ = rows_ - 1;
  row_ = std::min(row_, rows_ - 1);
  col_ = std::min(col_, cols_ - 1);
  saved_row_ = std::min(saved_row_, rows_ - 1);
  saved_col_ = std::min(saved_col_, cols_ - 1);
  wrap_pending_ = false;
}

std::string ScreenGrid::row_text(int row) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) {
    const char32_t v = cell(row, c);
    if (v == kRightHalf) continue;
    util::append_utf8(out, v == 0 ? U' ' : v);
  }
  // On a blank row find_last_not_of returns npos, and npos + 1 is 0, so the whole string is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

int ScreenGrid::first_column(int row) const {
  for (int c = 0; c < cols_; ++c)
    if (cell(row, c) != 0 && cell(row, c) != U' ') return c;
  return cols_;
}

// Clamping lets callers pass targets outside the grid, such as row_ - n. Dropping the pending wrap
// makes the next character land on the target instead of the row after it.
void ScreenGrid::move_to(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
  wrap_pending_ = false;
}

// Moves the rows from `top` to the bottom margin up. `top` is the upper margin for a scroll, but
// the cursor's row when control() deletes lines.
void ScreenGrid::scroll_up(int top, int count) {
  const int bottom = bottom_margin_;
  if (top > bottom) return;
  count = std::min(count, bottom - top + 1);
  if (top == 0 && bottom == rows_ - 1) {
    // The whole screen: a flood of output scrolls once a line, so only the ring turns.
    first_row_ = (first_row_ + count) % rows_;
  } else {
    for (int r = top; r + count <= bottom; ++r) std::copy_n(row_start(r + count), cols_, row_start(r));
  }
  // After the ring has turned, the bottom rows are the former top ones, so they need blanking in
  // both cases.
  for (int r = bottom - count + 1; r <= bottom; ++r) std::fill_n(row_start(r), cols_, 0);
  // Wrap flags are indexed by screen row and not through the ring, so they are moved even when the
  // cells stay put.
  for (int r = top; r <= bottom; ++r)
    wrapped_[static_cast<std::size_t>(r)] = r + count <= bottom && wrapped_[static_cast<std::size_t>(r + count)];
}

void ScreenGrid::scroll_down(int top, int count) {
  const int bottom = bottom_margin_;
  if (top > bottom) return;
  count = std::min(count, bottom - top + 1);
  // Copies from the bottom up so that no row is overwritten before it is read: for rows 2 to 5 and
  // a count of 1, 4 goes to 5, 3 to 4, 2 to 3, and row 2 is blanked.
  for (int r = bottom; r - count >= top; --r) std::copy_n(row_start(r - count), cols_, row_start(r));
  for (int r = top; r < top + count; ++r) std::fill_n(row_start(r), cols_, 0);
  for (int r = bottom; r >= top; --r)
    wrapped_[static_cast<std::size_t>(r)] = r - count >= top && wrapped_[static_cast<std::size_t>(r - count)];
}

void ScreenGrid::line_feed() {
  wrap_pending_ = false;
  // At the bottom margin the region scrolls and the cursor stays. Below the region the cursor
  // moves down without scrolling and stops at the last row.
  if (row_ == bottom_margin_) scroll_up(top_margin_, 1);
  else if (row_ + 1 < rows_) ++row_;
}

void ScreenGrid::reverse_line_feed() {
  wrap_pending_ = false;
  if (row_ == top_margin_) scroll_down(top_margin_, 1);
  else if (row_ > 0) --row_;
}

void ScreenGrid::erase(int row, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, cols_);
  for (int c = from; c < to; ++c) cell(row, c) = 0;
  if (to == cols_) wrapped_[static_cast<std::size_t>(row)] = false;
}

void ScreenGrid::erase_rows(int from, int to) {
  for (int r = std::max(from, 0); r < std::min(to, rows_); ++r) erase(r, 0, cols_);
}

void ScreenGrid::shift_cells(int by) {
  shift(row_start(row_) + col_, row_start(row_) + cols_, std::min(std::abs(by), cols_ - col_), by < 0);
}

void ScreenGrid::put(char32_t ch) {
  if (zero_width(ch)) return;
  const bool wide = double_width(ch) && cols_ > 1;
  // After 80 characters on an 80-column row the cursor is still at column 79 with the wrap
  // pending; the 81st marks the row as wrapped and starts the next. A wide character at the last
  // column wraps at once, since its two halves must share a row.
  if (wrap_pending_ || (wide && col_ == cols_ - 1)) {
    wrapped_[static_cast<std::size_t>(row_)] = true;
    col_ = 0;
    line_feed();
  }
  cell(row_, col_) = ch;
  if (wide) {
    ++col_;
    cell(row_, col_) = kRightHalf;
  }
  if (col_ + 1 < cols_) ++col_;
  else wrap_pending_ = true;
}

void ScreenGrid::private_mode(char final) {
  if (final != 'h' && final != 'l') return;
  std::size_t count = 0;
  const auto p = numbers(std::string_view(params_).substr(1), count);
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] != 1049 && p[i] != 1047 && p[i] != 47) continue;
    const bool enter = final == 'h';
    // Entering twice would overwrite the stored main screen with the alternate one, and leaving
    // twice would restore an emptied buffer.
    if (enter == alternate_) continue;
    if (enter) {
      // Only 1049 saves the cursor here and restores it on leaving; 47 and 1047 leave it where it
      // is.
      if (p[i] == 1049) saved_row_ = row_, saved_col_ = col_;
      main_cells_ = cells_;
      main_first_row_ = first_row_;
      std::fill(cells_.begin(), cells_.end(), 0);
    } else {
      cells_ = std::move(main_cells_);
      first_row_ = main_first_row_;
      main_cells_.clear();
      if (p[i] == 1049) move_to(saved_row_, saved_col_);
    }
    wrapped_.assign(static_cast<std::size_t>(rows_), false);
    alternate_ = enter;
  }
}

void ScreenGrid::control(char final) {
  if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '<' || params_[0] == '=')) {
    if (params_[0] == '?') private_mode(final);
    return;
  }
  // A sequence with intermediate characters (cursor style and the like) changes no text.
  if (std::any_of(params_.begin(), params_.end(), [](char c) { return c >= 0x20 && c <= 0x2f; })) return;
  std::size_t count = 0;
  const auto p = numbers(params_, count);
  // A missing or zero number means 1 for counts and positions, while `mode` keeps zero as the
  // first variant of an erase.
  const int n = p[0] > 0 ? p[0] : 1;
  const int mode = p[0] < 0 ? 0 : p[0];
  switch (final) {
    case 'A': move_to(row_ - n, col_); break;
    case 'B': case 'e': move_to(row_ + n, col_); break;
    case 'C': case 'a': move_to(row_, col_ + n); break;
    case 'D': move_to(row_, col_ - n); break;
    case 'E': move_to(row_ + n, 0); break;
    case 'F': move_to(row_ - n, 0); break;
    case 'G': case '`': move_to(row_, n - 1); break;
    case 'd': move_to(n - 1, col_); break;
    // Sequences count from 1 and the grid from 0: "5;10H" goes to row 4, column 9, and a bare "H"
    // to the top left.
    case 'H': case 'f': move_to(n - 1, (p[1] > 0 ? p[1] : 1) - 1); break;
    case 'K':
      if (mode == 0) erase(row_, col_, cols_);
      else if (mode == 1) erase(row_, 0, col_ + 1);
      else erase(row_, 0, cols_);
      break;
    case 'J':
      if (mode == 0) {
        erase(row_, col_, cols_);
        erase_rows(row_ + 1, rows_);
      } else if (mode == 1) {
        erase_rows(0, row_);
        erase(row_, 0, col_ + 1);
      } else {
        erase_rows(0, rows_);
      }
      break;
    case 'X': erase(row_, col_, col_ + n); break;
    case 'P': shift_cells(-n); break;
    case '@': shift_cells(n); break;
    case 'L':
      // Scrolling runs from the cursor's row to the bottom margin, so with the cursor outside the
      // region the request is ignored.
      if (row_ >= top_margin_ && row_ <= bottom_margin_) scroll_down(row_, n);
      break;
    case 'M':
      if (row_ >= top_margin_ && row_ <= bottom_margin_) scroll_up(row_, n);
      break;
    case 'S': scroll_up(top_margin_, n); break;
    case 'T': scroll_down(top_margin_, n); break;
    case 'r': {
      const int top = (p[0] > 0 ? p[0] : 1) - 1;
      const int bottom = (count > 1 && p[1] > 0 ? std::min(p[1], rows_) : rows_) - 1;
      // A one-row or reversed region, such as "10;5r", leaves the margins and the cursor
      // unchanged.
      if (top < bottom) {
        top_margin_ = top;
        bottom_margin_ = bottom;
        move_to(0, 0);
      }
      break;
    }
    case 's': saved_row_ = row_, saved_col_ = col_; break;
    case 'u': move_to(saved_row_, saved_col_); break;
    default: break;  // colours, modes, reports: no text
  }
}

// Decodes UTF-8 one byte at a time. For E2 82 AC, the first byte leaves 2 with two bytes to come,
// the second makes 0x82, and the third makes 0x20AC, which is then put.
void ScreenGrid::text_byte(unsigned char c) {
  if (c >= 0x80 && c <= 0xBF) {
    if (continuation_left_ == 0) return put(kReplacement);
    code_point_ = (code_point_ << 6) | (c & 0x3F);
    if (--continuation_left_ == 0) put(code_point_);
    return;
  }
  // A new character began before the last one was complete: the broken one shows as a replacement
  // character, and this byte is still handled below.
  if (continuation_left_ > 0) {
    continuation_left_ = 0;
    put(kReplacement);
  }
  if (c < 0x80) return put(c);
  if (c >= 0xC2 && c <= 0xDF) code_point_ = c & 0x1F, continuation_left_ = 1;
  else if (c >= 0xE0 && c <= 0xEF) code_point_ = c & 0x0F, continuation_left_ = 2;
  else if (c >= 0xF0 && c <= 0xF4) code_point_ = c & 0x07, continuation_left_ = 3;
  else put(kReplacement);
}

void ScreenGrid::put_ascii(std::string_view run) {
  while (!run.empty()) {
    if (wrap_pending_) {
      wrapped_[static_cast<std::size_t>(row_)] = true;
      col_ = 0;
      line_feed();
    }
    // Fills at most to the row's end: from column 70 of 80, a run of 25 goes in as 10 cells and
    // then 15 on the next row.
    const auto n = std::min(run.size(), static_cast<std::size_t>(cols_ - col_));
    std::copy_n(reinterpret_cast<const unsigned char*>(run.data()), n, row_start(row_) + col_);
    run.remove_prefix(n);
    col_ += static_cast<int>(n);
    if (col_ == cols_) {
      col_ = cols_ - 1;
      wrap_pending_ = true;
    }
  }
}

void ScreenGrid::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (mode_) {
      case Mode::Text:
        if (printable_ascii(c) && continuation_left_ == 0) {
          // Most output is runs of printable ASCII, each character one cell: they go in a row at once.
          std::size_t end = i + 1;
          while (end < bytes.size() && printable_ascii(static_cast<unsigned char>(bytes[end]))) ++end;
          put_ascii(bytes.substr(i, end - i));
          i = end - 1;
          break;
        }
        if (c >= 0x20 && c != 0x7f) {
          text_byte(c);
          break;
        }
        if (continuation_left_ > 0) {
          continuation_left_ = 0;
          put(kReplacement);
        }
        if (c == 0x1b) mode_ = Mode::Escape;
        else if (c == '\r') col_ = 0, wrap_pending_ = false;
        else if (c == '\n' || c == '\v' || c == '\f') line_feed();
        else if (c == '\b') move_to(row_, col_ - 1);
        else if (c == '\t') move_to(row_, (col_ / 8 + 1) * 8);
        break;
      case Mode::Escape:
        // Text is the default, so an escape with no branch below is dropped.
        mode_ = Mode::Text;
        if (c == '[') {
          params_.clear();
          mode_ = Mode::Control;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          mode_ = Mode::String;
        } else if (c == '(' || c == ')' || c == '*' || c == '+' || c == '#' || c == '%') {
          mode_ = Mode::Charset;
        } else if (c == '7') {
          saved_row_ = row_, saved_col_ = col_;
        } else if (c == '8') {
          move_to(saved_row_, saved_col_);
        } else if (c == 'D') {
          line_feed();
        } else if (c == 'M') {
          reverse_line_feed();
        } else if (c == 'E') {
          col_ = 0;
          line_feed();
        } else if (c == 'c') {
          *this = ScreenGrid(rows_, cols_);
        }
        break;
      case Mode::Control:
        if (c >= 0x40 && c <= 0x7e) {
          mode_ = Mode::Text;
          control(static_cast<char>(c));
        } else if (c >= 0x20 && c <= 0x3f) {
          if (params_.size() < kParamsLimit) params_.push_back(static_cast<char>(c));
        } else if (c == 0x1b) {
          mode_ = Mode::Escape;
        } else if (c == 0x18 || c == 0x1a) {
          mode_ = Mode::Text;  // cancelled
        }
        break;
      case Mode::String:  // up to BEL or ESC "\"
        if (c == 0x07) mode_ = Mode::Text;
        else if (c == 0x1b) mode_ = Mode::StringEscape;
        break;
      case Mode::StringEscape:
        if (c == '\\') {
          mode_ = Mode::Text;
        } else {
          // The string ended without a backslash, so this byte is handled as the one following a
          // fresh ESC; "[" here opens a control sequence.
          mode_ = Mode::Escape;
          feed(bytes.substr(i, 1));
        }
        break;
      case Mode::Charset:  // one character names the set
        mode_ = Mode::Text;
        break;
    }
  }
}

}  // namespace quorvel::agents
