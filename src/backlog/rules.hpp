#pragma once

// The small rules every backlog writer shares: item ids and their slugs, sizes, types, titles,
// timestamps and the title filter of the candidate lists.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::backlog {

// "bli-" + a slug + "-" + digits, only a-z, 0-9 and "-" ("bli--12" passes, "bli-12" does not).
// Errors: "Backlog item ID must not be empty", "Invalid backlog item ID: {id}".
Status validate_item_id(std::string_view id);

// The size trimmed and lower-cased: "xs", "s", "m", "l" or "xl". Error:
// "Invalid backlog item size `{size}`. Must be one of: xs, s, m, l, xl".
Result<std::string> validate_size(std::string_view size);

// ASCII letters and digits in lower case, every run of anything else one "-", at most the first
// three words, never "-" at either end; "item" when nothing is left. Like a task's slug it is at
// most 40 bytes (cut at the last "-" within them), so an id always makes a usable file name.
std::string slug_from_text(std::string_view text);

// "bli-{slug}-{sequence}".
std::string make_item_id(std::string_view slug, std::uint32_t sequence);

// The type an agent or a starter suggestion gives, trimmed and lower-cased when that is "bug",
// "improvement" or "task"; "task" otherwise.
std::string normalise_type(const std::optional<std::string>& type);

// Titles are at most 80 characters (not bytes); longer ones keep their first 80.
inline constexpr std::size_t kMaxTitleChars = 80;
std::string cut_title(std::string_view title);

// The current UTC time, whole seconds: "2026-03-01T09:05:00Z".
std::string now_iso8601();

// True when the query is absent or blank, else when the lower-cased text contains the lower-cased
// trimmed query (full Unicode lower case).
bool matches_query(std::string_view text, const std::optional<std::string>& query);

}  // namespace quorvel::backlog
