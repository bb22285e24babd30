#include "platform/shell/flood_cut.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel::platform::shell {

namespace {

constexpr unsigned char kEsc = 0x1b;

bool is_sgr_parameter(unsigned char c) { return c >= 0x30 && c <= 0x3b; }

// Where the SGR sequence at `i` (an ESC) ends, exclusive; npos when `i` starts anything else.
std::size_t sgr_end(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i + 1] != '[') return std::string_view::npos;
  std::size_t j = i + 2;
  while (j < text.size() && is_sgr_parameter(static_cast<unsigned char>(text[j]))) ++j;
  return j < text.size() && text[j] == 'm' ? j + 1 : std::string_view::npos;
}

// Printable text (UTF-8 included, C1 controls not), BS, TAB, LF, CR and SGR sequences only.
bool is_plain(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r' || c == '\t' || c == '\b') continue;
    if (c >= 0x80) {
      // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
      if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
      continue;
    }
    if (c != kEsc) return false;
    const std::size_t end = sgr_end(text, i);
    if (end == std::string_view::npos) return false;
    i = end - 1;
  }
  return true;
}

// The SGR sequences that set the style in force at the end of `text`, in order: those after the
// last one that starts from the default style.
std::string style_at_end(std::string_view text) {
  std::string kept;
  for (std::size_t i = text.find(static_cast<char>(kEsc)); i != std::string_view::npos;
       i = text.find(static_cast<char>(kEsc), i + 1)) {
    const std::size_t end = sgr_end(text, i);
    if (end == std::string_view::npos) continue;
    std::string_view params = text.substr(i + 2, end - i - 3);
    const std::size_t zeros = params.find_first_not_of('0');
    const bool resets = zeros == std::string_view::npos || params[zeros] == ';' || params[zeros] == ':';
    if (resets) kept.clear();
    kept.append(text.substr(i, end - i));
  }
  return kept;
}

}  // namespace

std::optional<FloodCutPoint> find_flood_cut(std::span<const std::string_view> parts, const FloodKeep& keep) {
  // The line end that leaves `keep.lines` whole lines after it, searched from the end.
  // (memrchr: a flood's last lines are a megabyte to search, looked at every few hundred KiB.)
  std::size_t part = parts.size(), at = 0;
  bool started = false;
  for (std::size_t n = 0; n <= keep.lines; ++n) {
    for (;;) {
      if (!started) {
        if (part == 0) return std::nullopt;
        at = parts[--part].size();
        started = true;
      }
      const void* found = at == 0 ? nullptr : memrchr(parts[part].data(), '\n', at);
      if (found) {
        at = static_cast<std::size_t>(static_cast<const char*>(found) - parts[part].data());
        break;
      }
      started = false;  // on to the part before
    }
  }
  std::size_t before = 0;  // the bytes of the parts before the cut's
  for (std::size_t i = 0; i < part; ++i) before += parts[i].size();
  if (before + at == 0) return std::nullopt;
  // After CR LF the cursor is at the start of a line whatever came before.
  char previous = 0;
  if (at > 0) {
    previous = parts[part][at - 1];
  } else {
    for (std::size_t i = part; i-- > 0;)
      if (!parts[i].empty()) {
        previous = parts[i].back();
        break;
      }
  }
  if (previous != '\r' || before + at + 1 < keep.min_cut) return std::nullopt;
  // The head goes: it is joined to be scanned as one text (a sequence may span two parts).
  std::string head;
  head.reserve(before + at + 1);
  for (std::size_t i = 0; i < part; ++i) head.append(parts[i]);
  head.append(parts[part].substr(0, at + 1));
  if (!is_plain(head)) return std::nullopt;
  return FloodCutPoint{part, at + 1, style_at_end(head) + "\r\n"};
}

std::optional<std::string> cut_flood(std::string_view text, const FloodKeep& keep) {
  const std::string_view parts[] = {text};
  auto cut = find_flood_cut(parts, keep);
  if (!cut) return std::nullopt;
  std::string out = std::move(cut->prefix);
  out.append(text.substr(cut->offset));
  return out;
}

}  // namespace quorvel::platform::shell
