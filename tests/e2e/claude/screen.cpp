/*
 * Replays terminal output into a grid of cells so that the text can be read back in screen order.
 * feed splits the bytes into printable characters, control characters and escape sequences; put
 * writes the characters at the cursor, and csi moves the cursor or edits cells. Both work on the
 * shared cursor, grid and deferred-wrap flag, so the result depends on bytes arriving in their
 * original order. An incomplete tail is held until the next feed.
 */
#include "e2e/claude/screen.hpp"

#include <algorithm>

namespace quorvel::e2e {

// Both sizes must be at least 1: the cursor is clamped to rows - 1 and cols - 1, and scrolling
// takes the front row.
Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows, Row(cols)) {}

int Screen::param(const std::vector<int>& p, std::size_t i, int fallback) const {
  // An omitted parameter (-1) and an explicit 0 both take the fallback, so a cursor move without a
  // number goes one step.
  return i < p.size() && p[i] > 0 ? p[i] : fallback;
}

std::string Screen::row_text(const Row& row) {
  std::string out;
  for (const auto& cell : row) out += cell.empty() ? " " : cell;
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

void Screen::line_feed() {
  // The column is left alone; only a carriage return or a wrap goes back to column 0.
  wrap_pending_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  history_.push_back(row_text(cells_.front()));
  cells_.erase(cells_.begin());
  cells_.emplace_back(cols_);
}

void Screen::put(std::string ch) {
  // Filling the last column leaves the cursor there, and the wrap happens only when another
  // character comes. A full-width line followed by a line feed therefore moves down one row, not
  // two.
  if (wrap_pending_) {
    col_ = 0;
    line_feed();
  }
  cells_[row_][col_] = std::move(ch);
  if (col_ + 1 < cols_)
    ++col_;
  else
    wrap_pending_ = true;
}

void Screen::erase_in_line(int from, int to) {
  for (int c = std::max(from, 0); c < std::min(to, cols_); ++c) cells_[row_][c].clear();
}

void Screen::clear_screen() {
  for (auto& row : cells_) {
    std::string text = row_text(row);
    // Blank rows are dropped here, whereas line_feed keeps them when they scroll off. The cursor
    // stays where it was.
    if (!text.empty()) history_.push_back(std::move(text));
    row.assign(cols_, "");
  }
}

void Screen::csi(char final, const std::string& raw) {
  if (!raw.empty() && (raw[0] == '?' || raw[0] == '>' || raw[0] == '=')) {
    if (final == 'h' && raw.find("1049") != std::string::npos) clear_screen();  // alternate screen
    return;
  }
  std::vector<int> p;
  // -1 marks a parameter without digits: "5;" becomes {5, -1}, and an empty string becomes {-1}.
  int value = -1;
  for (char c : raw) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (c == ';') {
      p.push_back(value);
      value = -1;
    }
  }
  // Pushing the last value unconditionally guarantees that p[0] exists, which the K and J cases
  // read directly.
  p.push_back(value);
  wrap_pending_ = false;
  switch (final) {
    case 'A': row_ = std::max(0, row_ - param(p, 0, 1)); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + param(p, 0, 1)); break;
    case 'C': col_ = std::min(cols_ - 1, col_ + param(p, 0, 1)); break;
    case 'D': col_ = std::max(0, col_ - param(p, 0, 1)); break;
    case 'E': row_ = std::min(rows_ - 1, row_ + param(p, 0, 1)); col_ = 0; break;
    case 'F': row_ = std::max(0, row_ - param(p, 0, 1)); col_ = 0; break;
    case 'G': case '`': col_ = std::clamp(param(p, 0, 1) - 1, 0, cols_ - 1); break;
    case 'd': row_ = std::clamp(param(p, 0, 1) - 1, 0, rows_ - 1); break;
    case 'H': case 'f':
      // Positions arrive counted from 1, the grid counts from 0.
      row_ = std::clamp(param(p, 0, 1) - 1, 0, rows_ - 1);
      col_ = std::clamp(param(p, 1, 1) - 1, 0, cols_ - 1);
      break;
    case 'K': {
      const int mode = p[0] < 0 ? 0 : p[0];
      if (mode == 0) erase_in_line(col_, cols_);
      else if (mode == 1) erase_in_line(0, col_ + 1);
      else erase_in_line(0, cols_);
      break;
    }
    case 'J': {
      const int mode = p[0] < 0 ? 0 : p[0];
      if (mode == 2 || mode == 3) {
        clear_screen();
      } else if (mode == 0) {
        erase_in_line(col_, cols_);
        for (int r = row_ + 1; r < rows_; ++r) cells_[r].assign(cols_, "");
      } else {
        for (int r = 0; r < row_; ++r) cells_[r].assign(cols_, "");
        erase_in_line(0, col_ + 1);
      }
      break;
    }
    case 'X': {
      const int n = param(p, 0, 1);
      erase_in_line(col_, col_ + n);
      break;
    }
    case 'P': {
      auto& row = cells_[row_];
      // The cap keeps the erase inside the row: at column 78 of 80, a request for 5 removes 2. The
      // resize then refills the right edge with blanks.
      const int n = std::min(param(p, 0, 1), cols_ - col_);
      row.erase(row.begin() + col_, row.begin() + col_ + n);
      row.resize(cols_);
      break;
    }
    case '@': {
      auto& row = cells_[row_];
      const int n = std::min(param(p, 0, 1), cols_ - col_);
      row.insert(row.begin() + col_, n, "");
      // Cuts off the cells pushed past the right edge, keeping the row at cols_ cells.
      row.resize(cols_);
      break;
    }
    case 'L': case 'M': {
      // Each pass adds one row and removes one, so the grid keeps its height; rows lost here do
      // not enter the history.
      const int n = std::min(param(p, 0, 1), rows_ - row_);
      for (int i = 0; i < n; ++i) {
        if (final == 'L') {
          cells_.insert(cells_.begin() + row_, Row(cols_));
          cells_.pop_back();
        } else {
          cells_.erase(cells_.begin() + row_);
          cells_.emplace_back(cols_);
        }
      }
      break;
    }
    case 's': saved_row_ = row_; saved_col_ = col_; break;
    case 'u': row_ = saved_row_; col_ = saved_col_; break;
    default: break;  // colours, modes, scroll regions: nothing a reader of the text needs
  }
}

void Screen::feed(std::string_view bytes) {
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  std::size_t i = 0;
  while (i < data.size()) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0x1b) {
      // Each break in this loop leaves i at the start of the unfinished piece, so it is saved
      // whole and parsed again with the next bytes.
      if (i + 1 >= data.size()) break;
      const char k = data[i + 1];
      if (k == '[') {
        std::size_t j = i + 2;
        while (j < data.size() && !(data[j] >= '@' && data[j] <= '~')) ++j;
        if (j >= data.size()) break;
        csi(data[j], data.substr(i + 2, j - i - 2));
        i = j + 1;
      } else if (k == ']' || k == 'P' || k == '_' || k == '^') {  // strings up to BEL or ST
        std::size_t j = i + 2;
        // An ESC that is the last byte does not end the string; the scan runs out and waits for
        // the backslash.
        while (j < data.size() && data[j] != '\x07' && !(data[j] == '\x1b' && j + 1 < data.size() && data[j + 1] == '\\'))
          ++j;
        if (j >= data.size()) break;
        i = data[j] == '\x07' ? j + 1 : j + 2;
      } else if (k == '(' || k == ')' || k == '#') {
        if (i + 2 >= data.size()) break;
        i += 3;
      } else {
        if (k == '7') saved_row_ = row_, saved_col_ = col_;
        if (k == '8') row_ = saved_row_, col_ = saved_col_;
        if (k == 'M') row_ = std::max(0, row_ - 1);
        i += 2;
      }
      continue;
    }
    if (c == '\r') {
      col_ = 0;
      wrap_pending_ = false;
      ++i;
    } else if (c == '\n') {
      line_feed();
      ++i;
    } else if (c == '\b') {
      col_ = std::max(0, col_ - 1);
      wrap_pending_ = false;
      ++i;
    } else if (c == '\t') {
      // Tab stops are every 8 columns: from column 3 to 8, from 8 to 16.
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
    } else {
      // The lead byte gives the UTF-8 length: 0xE2 >> 4 is 0xE, so 3 bytes. A stray continuation
      // byte counts as 1, so the loop still advances.
      const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
      if (i + len > data.size()) break;
      put(data.substr(i, len));
      i += len;
    }
  }
  // Empty when everything was consumed, since i then equals the size.
  pending_ = data.substr(i);
}

std::string Screen::text() const {
  std::string out;
  for (const auto& line : history_) out += line + "\n";
  for (const auto& row : cells_) out += row_text(row) + "\n";
  return out;
}

}  // namespace quorvel::e2e
