#pragma once

// A flood of plain terminal output (a build log, `cat` of a large file) that the page cannot take
// in as fast as it comes: its head would only scroll out of the page's terminal widget, so it need
// not be sent at all. (The page's replay buffers only ever fill such a widget again, which keeps
// the same last lines of them.) What is cut holds nothing but printable text, tabs, backspaces,
// line ends and colour and style changes; output that moves the cursor, switches screens or modes
// or sets titles is never cut.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::platform::shell {

struct FloodKeep {
  std::size_t lines;      // whole lines that must follow the cut
  std::size_t min_cut;    // a smaller head is not worth cutting
};

// Where the text that `parts` make one after the other may be cut: what stays is `prefix` (the
// style in force at the cut and one line end), then parts[part] from `offset` on, then the parts
// after it. The cut falls just after a CR LF, with `keep.lines` whole lines after it. Found in
// place, so what stays is neither copied nor scanned but for its line ends.
struct FloodCutPoint {
  std::size_t part;
  std::size_t offset;
  std::string prefix;
};
std::optional<FloodCutPoint> find_flood_cut(std::span<const std::string_view> parts, const FloodKeep& keep);

// `text` with its head replaced by the style in force at the cut and one line end; none when
// nothing may be cut.
std::optional<std::string> cut_flood(std::string_view text, const FloodKeep& keep);

}  // namespace quorvel::platform::shell
