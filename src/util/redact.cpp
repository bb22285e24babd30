/*
 * Copies a text from left to right, putting a placeholder for what stands between "://" and the
 * next "@" unless a stop character comes first.
 */
#include "util/redact.hpp"

namespace quorvel::util {

std::string redact_credentials(std::string_view text) {
  static constexpr std::string_view kStops = "\t \"#'/?";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const std::size_t start = scheme + 3;
    out.append(text.substr(pos, start - pos));
    std::size_t at = start;
    while (at < text.size() && text[at] != '@' && kStops.find(text[at]) == std::string_view::npos) ++at;
    if (at < text.size() && text[at] == '@') {
      out.append("<credentials-redacted>");
      // Resuming at the "@" keeps it: "://a:b@h" still ends in "@h".
      pos = at;
    } else {
      pos = start;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace quorvel::util
