/*
 * Asks the installed agent CLI for its version and decides whether it is too old to use. Detection
 * and parsing both answer none for whatever they cannot make out, and the gate lets none pass, so
 * a start is refused only for a version that was actually read as older than the minimum.
 */
#include "agents/claude_version.hpp"

#include <charconv>

#include "platform/process.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits count up to the first other character: "98-rc1" gives 98, "beta" gives none. A number too
// large for 64 bits makes from_chars report an error and also gives none.
std::optional<std::uint64_t> parse_leading_number(std::string_view piece) {
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t value = 0;
  auto [_, ec] = std::from_chars(piece.data(), piece.data() + digits, value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> detect_claude_code_version(std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.program = "claude";
  spec.args = {"--version"};
  spec.timeout = limit;
  auto out = platform::run_process(spec);
  if (!out || !out->success()) return std::nullopt;
  std::string text = util::lossy_utf8(out->out);
  // Without a newline, find returns npos and substr takes the whole text.
  std::string_view first = util::trim(std::string_view(text).substr(0, text.find('\n')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view text) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  if (word.empty()) return std::nullopt;
  std::array<std::uint64_t, 3> triple{};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > word.size()) return std::nullopt;
    std::size_t dot = word.find('.', start);
    bool last_piece = dot == std::string_view::npos;
    if (last_piece && i < 2) return std::nullopt;  // fewer than three pieces
    std::string_view piece = word.substr(start, last_piece ? std::string_view::npos : dot - start);
    auto n = parse_leading_number(piece);
    if (!n) return std::nullopt;
    triple[static_cast<std::size_t>(i)] = *n;
    start = last_piece ? word.size() + 1 : dot + 1;
  }
  return triple;
}

Status gate_claude_version(const std::optional<std::string>& version) {
  if (!version) return ok();
  auto installed = parse_version_triple(*version);
  if (!installed) return ok();
  auto minimum = parse_version_triple(MIN_CLAUDE_VERSION);
  // Arrays compare element by element as numbers, so 2.1.100 is newer than 2.1.98, although as
  // text it would sort before it.
  if (minimum && *installed < *minimum)
    return fail("Claude Code " + *version + " is too old for quorvel, which needs version " +
                std::string(MIN_CLAUDE_VERSION) +
                " or newer. Update Claude Code by running `claude update` in your terminal, then re-check.");
  return ok();
}

}  // namespace quorvel::agents
