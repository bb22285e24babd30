#pragma once

#include <string>
#include <string_view>

namespace quorvel::tasks {

// The slug of a title for task ids: transliterated to ASCII, lower case, runs of anything but
// letters and digits turned into single "-", trimmed of "-", at most 40 bytes (cut at the last
// "-" within the first 40 bytes), "item" when nothing is left. Only the title's first 4096
// characters are ever looked at, and usually far fewer, so any title is slugged quickly.
std::string slugify(std::string_view title);

}  // namespace quorvel::tasks
