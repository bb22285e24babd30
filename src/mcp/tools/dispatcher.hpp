#pragma once

// The single entry of every "tools/call". In this order, a call is counted as an in-flight state
// write (the tools so marked), waits for its turn on the existing task named by its "task_id"
// argument and takes that task's lock (the tools so marked), and runs the handler of its exact
// name; then the lock and the count are given back. A name outside the table, or a tool whose
// handler is not there yet, answers "Tool not implemented: {name}".
//
// Handlers run on the blocking pool; a waiting handler frees its thread while it waits. A call
// abandoned by its caller (see CallCancel) stops waiting and gives back what it holds.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/tools/call.hpp"
#include "mcp/tools/routes.hpp"

namespace quorvel::mcp::tools {

struct CallOptions {
  bool agent_session = false;
  std::shared_ptr<CallCancel> cancel;  // none: the call cannot be abandoned
};

using CallDone = std::function<void(ToolOutcome)>;

// Runs the call and hands its outcome to `done` exactly once, on some other thread or (for an
// unknown name) on this one.
void call_tool(std::shared_ptr<platform::shell::AppHandle> app, std::string name, nlohmann::json args,
               CallOptions options, CallDone done);

// The same with the route given (none: not implemented); for tests and benchmarks that bring
// their own handlers.
void dispatch_route(const ToolRoute* route, std::shared_ptr<platform::shell::AppHandle> app, std::string name,
                    nlohmann::json args, CallOptions options, CallDone done);

// Waits for the outcome on this thread (never on the blocking pool's own threads).
ToolOutcome call_tool_and_wait(std::shared_ptr<platform::shell::AppHandle> app, std::string name,
                               nlohmann::json args, CallOptions options = {});

}  // namespace quorvel::mcp::tools
