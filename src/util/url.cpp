/*
 * Decides by scheme and host: https passes when something follows the prefix, http only when the
 * host cut from the authority is one of three exact spellings.
 */
#include "util/url.hpp"

#include <cctype>

namespace quorvel::util {

bool is_https_or_loopback_url(std::string_view url) {
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (lower_prefix("https://")) return url.size() > 8;
  if (!lower_prefix("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // An IPv6 address holds colons itself, so the cut is at "]": "[::1]:8080" gives "[::1]".
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace quorvel::util
