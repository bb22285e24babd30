#pragma once

#include <string_view>

namespace quorvel::util {

// True for https addresses, and for http ones whose host is a loopback address (127.0.0.1,
// localhost, [::1]): what the program fetches from or sends to outside services must travel over
// one of these (loopback never leaves the machine).
bool is_https_or_loopback_url(std::string_view url);

}  // namespace quorvel::util
