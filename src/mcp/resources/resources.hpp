#pragma once

// The read-only resources the MCP server offers: three views of a task's files and three of the
// open project. Every read goes to the project open at that moment; nothing is cached.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/protocol/types.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::resources {

// The six definitions, in their fixed order ("{id}" written literally).
std::vector<protocol::McpResourceDefinition> list_resource_definitions();

// One content item with the resource's text and MIME type, or the failure text.
Result<std::vector<protocol::McpContent>> read_resource(state::AppState& state, std::string_view uri);

// Reads `file` as UTF-8 text only when, links resolved, it lies inside `root`: a link that a
// collaborator committed under .quorvel/ never exposes a file elsewhere, nor the port file with
// the server's token (`root` is a `.quorvel/`). With `max_bytes`, a larger file is refused. Errors
// are the system's text, "the path leads out of .quorvel/", "the path names the MCP port file",
// "file is larger than {} bytes" or "stream did not contain valid UTF-8".
Result<std::string> read_text_within(const std::filesystem::path& root, const std::filesystem::path& file,
                                     std::optional<std::size_t> max_bytes = std::nullopt);

}  // namespace quorvel::mcp::resources
