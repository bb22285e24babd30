/*
 * Handles the tool call that replaces a stage's content. The handler checks the arguments and the
 * stage, resolves the task's directory, and sends scope to run_scope_update and the other accepted
 * stages to update_stage_content_core. The core checks the content, builds the new body of
 * task.md, changes the state record in memory and writes both files in one step at the end. The
 * frontend event and the reply follow only when that write has succeeded.
 */
#include "mcp/tools/content/stage_content.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "mcp/taskmd_validator/markdown.hpp"
#include "mcp/taskmd_validator/stage_content.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/content/scope.hpp"
#include "mcp/tools/content/sections.hpp"
#include "mcp/tools/handlers.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::mcp::tools {

namespace content {

namespace fs = std::filesystem;
namespace validator = taskmd_validator;

Result<std::string> update_stage_content_core(const fs::path& task_dir, std::string_view stage,
                                              std::string_view content, std::string_view change_summary,
                                              std::int64_t revision,
                                              const std::function<void(tasks::StateJson&)>& also) {
  QV_TRY_ASSIGN(const std::string text, tasks::read_task_md(task_dir));
  QV_TRY_ASSIGN(const tasks::ParsedTaskFile parsed, tasks::parse_task_file(text));

  // The state is read here only for the architecture flag; a record that does not read leaves it
  // absent and does not stop the write.
  validator::StageValidationContext context{validator::parse_scope_phase_numbers(parsed.body), std::nullopt};
  if (auto state = tasks::read_state_json(task_dir)) context.needs_architecture = state->needs_architecture;
  // An empty error list means the content passed. This stands before the section is composed, so
  // refused content changes neither the body nor the record.
  if (auto errors = validator::validate_stage_content(stage, content, context); !errors.empty())
    return fail(validator::format_errors(errors));

  const std::string body = compose_stage_section(parsed.body, stage_section_heading(stage), content);

  // Unlike the read made for the architecture flag, a failure here ends the call, still before
  // either file is written. The record read here is the one that is changed and written back.
  QV_TRY_ASSIGN(tasks::StateJson state, tasks::read_state_json(task_dir));
  // One timestamp serves the record's updated_at, the event and the return value, so a caller can
  // match the three.
  const std::string now = tasks::now_timestamp();
  const std::string stage_name(stage);
  state.updated_at = now;
  // The map is optional and has to exist before it is dereferenced on the next line; contents
  // stored for other stages stay as they are.
  if (!state.stage_content) state.stage_content.emplace();
  (*state.stage_content)[stage_name] = std::string(content);
  // An approval was given to the earlier text, so it does not carry over to the new one. Erasing a
  // stage that has no approval changes nothing.
  if (state.stage_approvals) state.stage_approvals->erase(stage_name);
  rearm_or_reset_stage_status(state, stage);
  state.events.push_back(nlohmann::json{{"type", "stage_content_updated"},
                                        {"timestamp", now},
                                        {"stage", stage_name},
                                        {"revision", revision},
                                        {"change_summary", std::string(change_summary)}});
  // Runs after the record's own edits and before the write, so the callback sees the new content,
  // status and event, and what it changes is saved with them.
  if (also) also(state);
  // The front matter goes back as it was parsed; only the body differs.
  QV_TRY(tasks::write_task_files(task_dir, tasks::render_task_md(parsed.frontmatter, body), state));
  return now;
}

// The old status is read before it is overwritten, since entry refers to the record itself.
// ChangesRequested becomes AwaitingApproval, so the edited text goes back to approval; a status
// other than these two becomes InProgress.
void rearm_or_reset_stage_status(tasks::StateJson& state, std::string_view stage) {
  tasks::StageState& entry = tasks::get_stage_mut(state, stage);
  const bool waiting = entry.status == tasks::StageStatus::AwaitingApproval ||
                       entry.status == tasks::StageStatus::ChangesRequested;
  entry.status = waiting ? tasks::StageStatus::AwaitingApproval : tasks::StageStatus::InProgress;
}

// The views are copied into strings the payload owns, so it does not depend on the call's
// arguments staying alive.
nlohmann::json stage_content_event(std::string_view task_id, std::string_view stage, std::string_view content,
                                   std::string_view change_summary, std::int64_t revision) {
  return nlohmann::json{{"changeSummary", std::string(change_summary)},
                        {"content", std::string(content)},
                        {"revision", revision},
                        {"stage", std::string(stage)},
                        {"taskId", std::string(task_id)}};
}

}  // namespace content

namespace {

// "review" is listed although the handler refuses it: it has to pass the membership test to reach
// its own refusal, which names the tool to use instead of calling the stage invalid.
constexpr std::array<std::string_view, 6> kWritableStages = {"scope",          "design", "architecture",
                                                             "implementation", "review", "release"};

constexpr std::string_view kReviewRefusal =
    "quorvel_update_stage_content no longer accepts stage='review'. Use quorvel_submit_review to submit a "
    "structured review payload \u2014 the tool validates the typed shape and renders the canonical markdown for "
    "the intel pane.";

}  // namespace

ToolOutcome handle_update_stage_content(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view stage, str_arg(args, "stage"));
  QV_TRY_ASSIGN(const std::string_view text, str_arg(args, "content"));
  QV_TRY_ASSIGN(const std::string_view change_summary, str_arg(args, "change_summary"));
  QV_TRY_ASSIGN(const std::int64_t revision, int_arg(args, "revision"));

  if (std::find(kWritableStages.begin(), kWritableStages.end(), stage) == kWritableStages.end())
    return fail(fmt::format("Invalid stage: '{}'. Must be one of: scope, design, architecture, implementation, "
                            "review, release",
                            stage));
  if (stage == "review") return fail(std::string(kReviewRefusal));

  // The stage is settled first, so a bad stage is reported even when the task id is wrong too.
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  // Scope has to leave here: stage_section_heading has no entry for it, and the core would file it
  // under "## Stage Content".
  if (stage == "scope") return content::run_scope_update(call, task_id, dir, text, change_summary, revision);

  // A failed update returns from this line, so the frontend is not told of an edit that was not
  // saved.
  QV_TRY(content::update_stage_content_core(dir, stage, text, change_summary, revision));
  emit_to_frontend(call.app(), "mcp:stage-content-updated",
                   content::stage_content_event(task_id, stage, text, change_summary, revision));
  return text_content(fmt::format("Stage '{}' content updated (revision {}): {}", stage, revision, change_summary));
}

}  // namespace quorvel::mcp::tools
