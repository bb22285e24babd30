// A headless host for the MCP client test: a project with one task, the MCP server of the
// program with the routing table plus one echo tool, and the port and token on standard output
// as one JSON line. It serves until its standard input closes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/args.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"

namespace {

using namespace quorvel;

mcp::tools::ToolOutcome echo(mcp::tools::ToolCall& call) { return mcp::tools::text_content(call.args().dump()); }

constexpr mcp::tools::ToolRoute kEcho{"quorvel_e2e_echo", mcp::tools::Counted::No, mcp::tools::TaskLocked::No,
                                      mcp::tools::blocking(&echo)};

const mcp::tools::ToolRoute* routes(std::string_view name) {
  return name == kEcho.name ? &kEcho : mcp::tools::find_route(name);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quorvel-mcp-e2e-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::filesystem::path repo = pattern;
  std::filesystem::create_directories(repo / ".quorvel/tasks/task-e2e");
  std::ofstream(repo / ".quorvel/tasks/task-e2e/task.md") << "# E2E task\n";
  // A task the content tools can write to: front matter, body and state record.
  const std::filesystem::path content = repo / ".quorvel/tasks/task-e2e-content";
  std::filesystem::create_directories(content);
  std::ofstream(content / "task.md") << "---\nquorvel:\n  id: task-e2e-content\n  status: active\n  stage: design\n"
                                        "  phase: 0\n  total_phases: 1\n---\n\n# Content task\n";
  std::ofstream(content / "state.json")
      << R"({"id":"task-e2e-content","status":"active","stage":"design","phase":0,"totalPhases":1,)"
      << R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z","events":[]})";

  auto app = platform::shell::headless::HeadlessApp::create();
  if (!app->state().set_repo_path(repo)) return 2;
  auto started = mcp::start_server(app, mcp::ServerOptions{&routes});
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::optional<state::McpServerHandle> handle(std::move(*started));
  std::cout << nlohmann::json{{"port", handle->port()}, {"token", handle->token()}, {"repo", repo.string()}}.dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  handle.reset();
  std::error_code ec;
  std::filesystem::remove_all(repo, ec);
  return 0;
}
