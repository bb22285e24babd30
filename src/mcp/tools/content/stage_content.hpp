#pragma once

// The one writer of a stage's section in task.md: the stage-content tool, the review submission
// and the architecture intel tool all write through it. Runs inside a tool call, under the task
// lock the dispatcher holds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools::content {

// Validates `content` under the stage's rules (an "ERR_TASKMD_STRUCTURE: " text, nothing
// written), writes it as the stage's section of task.md, then records the edit in state.json:
// `stageContent`, the stage's approval withdrawn, its status re-armed or reset, a
// "stage_content_updated" event, the two files written as one change (tasks::write_task_files).
// `also`, when given, makes the caller's own change of the record (the review's report, the
// architecture's payload) part of that one change, so that a kill never keeps the section without
// it. Returns the edit's timestamp.
Result<std::string> update_stage_content_core(const std::filesystem::path& task_dir, std::string_view stage,
                                              std::string_view content, std::string_view change_summary,
                                              std::int64_t revision,
                                              const std::function<void(tasks::StateJson&)>& also = {});

// After a content edit: a stage awaiting approval or with changes requested awaits approval
// (again); any other status becomes in progress. Creates the stage's entry when missing.
void rearm_or_reset_stage_status(tasks::StateJson& state, std::string_view stage);

// The payload of "mcp:stage-content-updated" (camelCase keys in byte order).
nlohmann::json stage_content_event(std::string_view task_id, std::string_view stage, std::string_view content,
                                   std::string_view change_summary, std::int64_t revision);

}  // namespace quorvel::mcp::tools::content
