#pragma once

// The routing table: every tool name the server answers, in catalogue order, with whether a call
// counts as an in-flight state write, whether it takes the per-task lock named by its "task_id"
// argument, its handler, and whether its task must still be open.

#include <span>
#include <string_view>

#include "mcp/tools/call.hpp"

namespace quorvel::mcp::tools {

enum class Counted : bool { No, Yes };        // raises the in-flight state-write count
enum class TaskLocked : bool { No, Yes };     // holds the lock of the task named by "task_id"
// Records an agent's work on the task named by "task_id": refused once that task is cancelled or
// completed, so a closed task's record never shows work going on again.
enum class OpenTask : bool { Any, Only };

struct ToolRoute {
  std::string_view name;
  Counted counted;
  TaskLocked locked;
  Handler handler;
  OpenTask open = OpenTask::Any;
};

// The 54 routes, in catalogue order.
std::span<const ToolRoute> routes();

// The route of exactly this name (same bytes), or none.
const ToolRoute* find_route(std::string_view name);

}  // namespace quorvel::mcp::tools
