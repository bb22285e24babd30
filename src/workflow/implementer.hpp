#pragma once

// Starting the implementation-stage agent after a workflow step has sent a task back to
// implementation (a loop-back, a refused merge, a reopening).

#include <memory>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Starts the task's implementer with neither a launch mode nor a session to resume. The caller
// has written the task's files and released the task's lock; it only logs a failure.
Status start_implementer(std::shared_ptr<platform::shell::AppHandle> app, const std::string& task_id);

}  // namespace quorvel::workflow
