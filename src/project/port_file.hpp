#pragma once

// .quorvel/.mcp-port: the MCP server's decimal port, a line feed and the bearer token, with no
// line feed at the end. It holds a secret, so it is private to the builder (0600) and git-ignored.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::project {

// The port file's name inside `.quorvel/`.
inline constexpr std::string_view kPortFileName = ".mcp-port";

Status write_port_file(const std::filesystem::path& quorvel_dir, std::uint16_t port, const std::string& token);

// Writes the port file of the open project from the running server's port and token; nothing
// when the server has not started yet. A failed write is ignored.
void rewrite_port_file_from_state(state::AppState& state, const std::filesystem::path& repo);

// Deletes <repo>/.quorvel/.mcp-port; a missing file is fine.
void remove_port_file(const std::filesystem::path& repo);

}  // namespace quorvel::project
