/*
 * Checks and normalises the text that goes into backlog items and builds their ids. slug_from_text
 * turns free text into the middle part of an id, make_item_id joins it to a number, and
 * validate_item_id accepts the result. The functions share only constants, so they need no order
 * of calls.
 */
#include "backlog/rules.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/time.hpp"
#include "util/text_case.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

namespace {

constexpr std::array<std::string_view, 5> kSizes = {"xs", "s", "m", "l", "xl"};
constexpr std::size_t kSlugWords = 3;
constexpr std::size_t kMaxSlugBytes = 40;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

Status validate_item_id(std::string_view id) {
  if (id.empty()) return fail("Backlog item ID must not be empty");
  const auto invalid = [id] { return fail(fmt::format("Invalid backlog item ID: {}", id)); };
  if (!id.starts_with("bli-")) return invalid();
  if (!std::all_of(id.begin(), id.end(), [](char c) { return is_lower_alnum(c) || c == '-'; })) return invalid();
  // The prefix guarantees that rfind finds a hyphen. "bli-fix-login-12" leaves "12" here;
  // "bli-fix-" leaves nothing and is refused below.
  const std::string_view sequence = id.substr(id.rfind('-') + 1);
  if (sequence.empty() || !std::all_of(sequence.begin(), sequence.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return invalid();
  // In "bli-12" the only hyphen belongs to the prefix, so the digits alone would pass as a
  // sequence; a second hyphen must follow the first four bytes.
  if (id.substr(4).find('-') == std::string_view::npos) return invalid();
  return ok();
}

Result<std::string> validate_size(std::string_view size) {
  const std::string normalised = util::unicode_lower(util::trim(size));
  if (std::find(kSizes.begin(), kSizes.end(), normalised) != kSizes.end()) return normalised;
  return fail(fmt::format("Invalid backlog item size `{}`. Must be one of: {}", size, fmt::join(kSizes, ", ")));
}

std::string slug_from_text(std::string_view text) {
  std::string slug;
  std::size_t words = 0;
  // Starting as if after a separator counts the first letter as a word and keeps leading
  // punctuation from adding a hyphen.
  bool separator = true;
  for (char byte : text) {
    const char c = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
    if (is_lower_alnum(c)) {
      if (separator && words == kSlugWords) break;  // a fourth word: the slug is complete
      if (separator) ++words;
      slug += c;
      separator = false;
    } else if (!separator) {
      // Every other byte, each byte of a non-ASCII character included, separates words.
      slug += '-';
      separator = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The slug is pure ASCII here, so a byte cut cannot split a character. Words of 20, 15 and 10
  // letters make 47 bytes; the last hyphen within the first 40 is at index 36, so the first two
  // words stay. A single longer word has no hyphen and keeps its first 40 bytes.
  if (slug.size() > kMaxSlugBytes) {
    const std::string head = slug.substr(0, kMaxSlugBytes);
    const std::size_t cut = head.rfind('-');
    slug = cut == std::string::npos ? head : head.substr(0, cut);
  }
  return slug.empty() ? "item" : slug;
}

std::string make_item_id(std::string_view slug, std::uint32_t sequence) {
  return fmt::format("bli-{}-{}", slug, sequence);
}

std::string normalise_type(const std::optional<std::string>& type) {
  if (!type) return "task";
  std::string normalised = util::unicode_lower(util::trim(*type));
  if (normalised == "bug" || normalised == "improvement" || normalised == "task") return normalised;
  return "task";
}

std::string cut_title(std::string_view title) { return std::string(util::first_chars(title, kMaxTitleChars)); }

std::string now_iso8601() {
  const util::SysTime now = util::now();
  // A clock set before the default SysTime gives that default instead.
  return util::format_seconds(std::max(now, util::SysTime{}));
}


bool matches_query(std::string_view text, const std::optional<std::string>& query) {
  if (!query) return true;
  const std::string_view trimmed = util::trim(*query);
  if (trimmed.empty()) return true;
  return util::unicode_lower(text).find(util::unicode_lower(trimmed)) != std::string::npos;
}

}  // namespace quorvel::backlog
