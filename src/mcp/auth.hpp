#pragma once

// The bearer token of this run and the checks in front of every route. A request without the
// valid token is still served, read-only: everything but "tools/call" works. Requests that do not
// name this server by its loopback address (a web page reaching it through DNS rebinding) or that
// come from a foreign web origin are refused outright.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::mcp::auth {

// 64 lower-case hexadecimal characters from 32 bytes of the system's secure random source.
std::string generate_token();

// The value of the first "authorization" header presents the token when it is all tabs and
// printable ASCII, begins "Bearer " exactly, and the rest equals the expected token (compared
// in constant time).
bool presents_valid_token(std::optional<std::string_view> authorization, std::string_view expected);

// Host must be "127.0.0.1:<port>" or "localhost:<port>" (the name in any letter case).
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

// No Origin, or "http://127.0.0.1:<port>" / "http://localhost:<port>".
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

}  // namespace quorvel::mcp::auth
