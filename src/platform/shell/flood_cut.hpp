#pragma once

// A flood of plain terminal output (a build log, `cat` of a large file) that the page cannot take
// in as fast as it comes: of its head, only what scrolls out of the page's terminal widget and out
// of its replay buffers would ever be shown, so that head need not be sent at all. What is cut
// holds nothing but printable text, tabs, backspaces, line ends and colour and style changes;
// output that moves the cursor, switches screens or modes or sets titles is never cut.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::shell {

struct FloodKeep {
  std::size_t lines;      // whole lines that must follow the cut
  std::size_t bytes;      // bytes that must follow the cut
  std::size_t min_cut;    // a smaller head is not worth cutting
};

// `text` with its head replaced by the style in force at the cut and one line end; none when
// nothing may be cut. The cut falls just after a CR LF, with at least `keep.lines` lines and
// `keep.bytes` bytes after it.
std::optional<std::string> cut_flood(std::string_view text, const FloodKeep& keep);

}  // namespace quorvel::platform::shell
