/*
 * Writes, refreshes and deletes the file through which the MCP server's port and token are found;
 * the refresh takes both from the application state.
 */
#include "project/port_file.hpp"

#include <system_error>

#include "state/app_state.hpp"
#include "util/atomic_write.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::project {

Status write_port_file(const std::filesystem::path& quorvel_dir, std::uint16_t port, const std::string& token) {
  util::AtomicWriteOptions options;
  options.mode = 0600;
  // Port 4100 with token abc is stored as 4100, a line feed, then abc.
  auto written = util::atomic_write(quorvel_dir / kPortFileName, std::to_string(port) + "\n" + token, options);
  if (!written) return fail(written.error().cause);
  return ok();
}

void rewrite_port_file_from_state(state::AppState& state, const std::filesystem::path& repo) {
  auto port = state.get_mcp_port();
  auto token = state.get_mcp_token();
  // With either one missing nothing is written, so no file holds half of the pair.
  if (!port || !token) return;
  (void)write_port_file(repo / ".quorvel", *port, *token);
}

void remove_port_file(const std::filesystem::path& repo) {
  // Through a committed `.quorvel` link the file there is someone else's.
  (void)util::remove_inside(repo / ".quorvel" / kPortFileName);
}

}  // namespace quorvel::project
