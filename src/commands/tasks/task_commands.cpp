#include "commands/tasks/task_commands.hpp"

#include <cstring>

#include "commands/registry.hpp"
#include "commands/tasks/architecture_intel.hpp"
#include "commands/tasks/cancel_delete.hpp"
#include "commands/tasks/create_task.hpp"
#include "commands/tasks/discussions.hpp"
#include "commands/tasks/followup.hpp"
#include "commands/tasks/linked_issues.hpp"
#include "commands/tasks/list_tasks.hpp"
#include "commands/tasks/read_task.hpp"
#include "commands/tasks/readme.hpp"
#include "commands/tasks/reopen.hpp"
#include "commands/tasks/record/task_ids.hpp"
#include "log.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {

namespace fs = std::filesystem;

std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

Result<fs::path> existing_task_dir(state::AppState& state, std::string_view id) {
  if (Status valid = validate_task_id(id); !valid) return fail(valid.error());
  auto tasks = state.get_tasks_path();
  if (!tasks) return fail(tasks.error());
  fs::path dir = *tasks / std::string(id);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("Task directory not found: " + std::string(id));
  return dir;
}

void enqueue_task_artifact_commit(state::AppState& state, const std::string& task_id, const std::string& message) {
  auto slot = state.sync_orchestrator.lock();
  if (slot.poisoned()) return;
  if (!*slot) {
    log::info(kTasksLogTarget, "Artifact commit not available: background sync is not running",
              {{"task_id", task_id}, {"message", message}});
    return;
  }
  sync::orchestrator::ArtifactScope scope{sync::orchestrator::ArtifactScope::Kind::Task, task_id};
  // A stopped orchestrator only means the change is committed by the next sync.
  (void)(*slot)->enqueue_artifact_commit(scope, message, {".quorvel/tasks/" + task_id});
}

}  // namespace quorvel::commands::tasks

namespace quorvel::commands {

namespace tasks_ns = quorvel::commands::tasks;
using OptString = std::optional<std::string>;

namespace {

Answer task_answer(const Result<tasks_ns::TaskFull>& task) {
  if (!task) return std::unexpected(task.error());
  return tasks_ns::to_json(*task);
}

Answer discussion_answer(const Result<tasks_ns::Discussion>& discussion) {
  if (!discussion) return std::unexpected(discussion.error());
  return tasks_ns::to_json(*discussion);
}

}  // namespace

void register_task_commands(CommandTable& table) {
  table.add("create_task", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    tasks_ns::CreateTaskArgs a;
    a.title = args.get<std::string>("title");
    a.task_type = args.get<OptString>("taskType");
    a.priority = args.get<OptString>("priority");
    a.source = args.get<OptString>("source");
    a.source_system = args.get<OptString>("sourceSystem");
    a.source_id = args.get<OptString>("sourceId");
    a.source_url = args.get<OptString>("sourceUrl");
    a.initial_context = args.get<OptString>("initialContext");
    a.images = args.get<std::optional<std::vector<std::string>>>("images");
    a.base_branch_override = args.get<OptString>("baseBranchOverride");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::create_task(a, ctx.state));
  });

  table.add("import_external", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    tasks_ns::ImportExternalArgs a;
    a.source_system = args.get<std::string>("sourceSystem");
    a.source_id = args.get<std::string>("sourceId");
    a.source_url = args.get<OptString>("sourceUrl");
    a.external_title = args.get<OptString>("externalTitle");
    a.task_type = args.get<OptString>("taskType");
    a.base_branch_override = args.get<OptString>("baseBranchOverride");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::import_external(a, ctx.state));
  });

  table.add("create_followup_task", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto parent = args.get<std::string>("parentTaskId");
    auto title = args.get<std::string>("title");
    auto context = args.get<OptString>("initialContext");
    auto priority = args.get<OptString>("priority");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::create_followup_task(parent, title, context, priority, ctx.state));
  });

  table.add("read_task", Mode::Sync, tasks_ns::read_task_command);

  table.add("list_tasks", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    auto tasks = ctx.state.get_tasks_path();
    if (!tasks) return std::unexpected(tasks.error());
    Json rows = Json::array();
    for (const auto& summary : tasks_ns::list_tasks_at_path(*tasks)) rows.push_back(tasks_ns::to_json(summary));
    return rows;
  });

  table.add("cancel_task", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto reason = args.get<OptString>("reason");
    auto duplicate_of = args.get<OptString>("duplicateOf");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::cancel_task(id, reason, duplicate_of, ctx.state));
  });

  table.add("delete_task", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(tasks_ns::delete_task(id, *ctx.app, ctx.state));
  });

  // git reaches the remote: the body runs on the blocking pool.
  table.add("reopen_task", Mode::Blocking, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto instructions = args.get<OptString>("instructions");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::reopen_task(id, instructions, ctx.app));
  });

  table.add("link_issue", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto system = args.get<std::string>("system");
    auto issue_id = args.get<std::string>("issueId");
    auto url = args.get<OptString>("url");
    auto title = args.get<OptString>("title");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::link_issue(id, system, issue_id, url, title, ctx.state));
  });

  table.add("unlink_issue", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto system = args.get<std::string>("system");
    auto issue_id = args.get<std::string>("issueId");
    if (!args.ok()) return std::unexpected(args.error());
    return task_answer(tasks_ns::unlink_issue(id, system, issue_id, ctx.state));
  });

  table.add("add_discussion", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    auto artifact_path = args.get<std::string>("artifactPath");
    auto section_id = args.get<std::string>("sectionId");
    auto parent_id = args.get<OptString>("parentId");
    auto body = args.get<std::string>("body");
    if (!args.ok()) return std::unexpected(args.error());
    return discussion_answer(tasks_ns::add_discussion(task_id, artifact_path, section_id, parent_id, body, ctx.state));
  });

  table.add("list_discussions", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    auto section_id = args.get<OptString>("sectionId");
    auto status = args.get<OptString>("status");
    if (!args.ok()) return std::unexpected(args.error());
    auto listed = tasks_ns::list_discussions(task_id, section_id, status, ctx.state);
    if (!listed) return std::unexpected(listed.error());
    Json out = Json::array();
    for (const auto& d : *listed) out.push_back(tasks_ns::to_json(d));
    return out;
  });

  table.add("resolve_discussion", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    auto discussion_id = args.get<std::string>("discussionId");
    if (!args.ok()) return std::unexpected(args.error());
    return discussion_answer(tasks_ns::resolve_discussion(task_id, discussion_id, ctx.state));
  });

  table.add("save_story_brief", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto id = args.get<std::string>("id");
    auto brief = args.get<std::string>("brief");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(tasks_ns::save_story_brief(id, brief, ctx.state));
  });

  table.add("reset_architecture_intel", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(tasks_ns::reset_architecture_intel(task_id, *ctx.app, ctx.state));
  });

  table.add("record_architecture_decisions", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto task_id = args.get<std::string>("taskId");
    auto answers = args.get<JsonValue>("answers");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(tasks_ns::record_architecture_decisions(task_id, answers.value, ctx.state));
  });
}

}  // namespace quorvel::commands
