// The page's task commands: adaptors over tasks/ and their rows in the command table.

#include "agents/chats/chats.hpp"
#include "commands/registry.hpp"
#include "state/app_state.hpp"
#include "tasks/architecture_intel.hpp"
#include "tasks/cancel_delete.hpp"
#include "tasks/create_task.hpp"
#include "tasks/discussions.hpp"
#include "tasks/followup.hpp"
#include "tasks/linked_issues.hpp"
#include "tasks/list_tasks.hpp"
#include "tasks/read_task.hpp"
#include "tasks/story_brief.hpp"

namespace quorvel::commands {

namespace {

namespace fs = std::filesystem;

// Shows the pattern of the adaptors that take arguments: reading a bad argument does not return
// early but leaves its error in `args`, so ok() has to be asked after the last read and before a
// value is used.
Answer reset_architecture_intel_command(Args& args, Context& context) {
  auto task_id = args.get<std::string>("taskId");
  if (!args.ok()) return fail(args.error());
  return answer_status(tasks::reset_architecture_intel(task_id, *context.app, context.state));
}

// A command with several arguments reads them in one go into its record type; a single ok() check
// then covers all the fields.
Answer record_architecture_decisions_command(Args& args, Context& context) {
  auto a = args.record<tasks::RecordArchitectureDecisionsArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_status(tasks::record_architecture_decisions(a.task_id, a.answers.value, context.state));
}

// The reason and the duplicate's id go through as they were read; any rule about how they combine
// has to be kept by cancel_task, since nothing is checked here.
Answer cancel_task_command(Args& args, Context& context) {
  auto a = args.record<tasks::CancelTaskArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::cancel_task(a.id, a.reason, a.duplicate_of, context.state));
}

// Needs the application handle besides the state, and dereferences it without a test, so the
// context must carry a handle when this command is dispatched.
Answer delete_task_command(Args& args, Context& context) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  return answer_status(tasks::delete_task(id, *context.app, context.state));
}

Answer create_task_command(Args& args, Context& context) {
  auto a = args.record<tasks::CreateTaskArgs>();
  if (!args.ok()) return fail(args.error());
  // A chat id in the arguments selects the chat route, which receives the same record; without one
  // the task is created directly. Just one of the two calls runs, so behaviour common to both
  // kinds of creation has to be present in each.
  if (a.from_chat_id) return answer_json(agents::chats::create_task_from_chat(a, context.state));
  return answer_json(tasks::create_task(a, context.state));
}

Answer import_external_command(Args& args, Context& context) {
  auto a = args.record<tasks::ImportExternalArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::import_external(a, context.state));
}

// The arguments are passed by position, several of them ids, so their order here must be kept in
// step with add_discussion's parameters.
Answer add_discussion_command(Args& args, Context& context) {
  auto a = args.record<tasks::AddDiscussionArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::add_discussion(a.task_id, a.artifact_path, a.section_id, a.parent_id, a.body, context.state));
}

// The section and status filters are handed on as read; this adaptor does no filtering of its own.
Answer list_discussions_command(Args& args, Context& context) {
  auto a = args.record<tasks::ListDiscussionsArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::list_discussions(a.task_id, a.section_id, a.status, context.state));
}

Answer resolve_discussion_command(Args& args, Context& context) {
  auto a = args.record<tasks::ResolveDiscussionArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::resolve_discussion(a.task_id, a.discussion_id, context.state));
}

// The parent's id comes first, and the remaining arguments describe the new task.
Answer create_followup_task_command(Args& args, Context& context) {
  auto a = args.record<tasks::CreateFollowupTaskArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::create_followup_task(a.parent_task_id, a.title, a.initial_context, a.priority, context.state));
}

// link_issue waits for the task's lock, which is why the row for this command below names the
// blocking mode.
Answer link_issue_command(Args& args, Context& context) {
  auto a = args.record<tasks::LinkIssueArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::link_issue(a.id, a.system, a.issue_id, a.url, a.title, context.state));
}

// Takes just the system and issue id besides the task id, because that pair is what identifies a
// link.
Answer unlink_issue_command(Args& args, Context& context) {
  auto a = args.record<tasks::UnlinkIssueArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_json(tasks::unlink_issue(a.id, a.system, a.issue_id, context.state));
}

Answer read_task_command(Args& args, Context& context) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return std::unexpected(args.error());
  return answer_json(tasks::read_task(id, context.state));
}

// save_story_brief returns a bare Status, so the answer goes through answer_status; answer_json is
// for calls that yield a value to serialize.
Answer save_story_brief_command(Args& args, Context& context) {
  auto a = args.record<tasks::SaveStoryBriefArgs>();
  if (!args.ok()) return fail(args.error());
  return answer_status(tasks::save_story_brief(a.id, a.brief, context.state));
}

// The arguments are left unnamed because none are read, so there is no ok() check either.
Answer list_tasks_command(Args&, Context& context) {
  QV_TRY_ASSIGN(const fs::path tasks, context.state.get_tasks_path());
  // The list is put into a Result because answer_json is given results throughout; getting the
  // tasks path is the step that can fail before it.
  return answer_json(Result<std::vector<tasks::TaskSummary>>(tasks::list_tasks_at_path(tasks)));
}

// The ids are checked before the tasks path is asked for, so with a bad list and no usable path
// the caller sees the argument error.
Answer list_tasks_by_id_command(Args& args, Context& context) {
  auto ids = args.get<std::vector<std::string>>("ids");
  if (!args.ok()) return std::unexpected(args.error());
  QV_TRY_ASSIGN(const fs::path tasks, context.state.get_tasks_path());
  return answer_json(Result<std::vector<tasks::TaskSummary>>(tasks::list_tasks_by_id(tasks, ids)));
}

}  // namespace

// Commands that take a task's lock run on the blocking pool: a tool call may hold that lock for a
// minute, and the window's main thread must never wait for it.
void register_task_commands(CommandTable& table) {
  // Rows that name no mode take CommandRow's default. If one of those commands starts to take a
  // task's lock, its row must be given Mode::Blocking to keep the rule above.
  static constexpr CommandRow rows[] = {
      {"create_task", create_task_command},
      {"import_external", import_external_command},
      {"create_followup_task", create_followup_task_command, Mode::Blocking},
      // Off the window's thread: a task opening asks for its record while its change's file list and
      // the page's other calls go out, and the thread also carries the page's events.
      {"read_task", read_task_command, Mode::Blocking},
      {"list_tasks", list_tasks_command},
      {"list_tasks_by_id", list_tasks_by_id_command},
      {"cancel_task", cancel_task_command, Mode::Blocking},
      {"delete_task", delete_task_command, Mode::Blocking},
      {"link_issue", link_issue_command, Mode::Blocking},
      {"unlink_issue", unlink_issue_command, Mode::Blocking},
      {"add_discussion", add_discussion_command, Mode::Blocking},
      {"list_discussions", list_discussions_command},
      {"resolve_discussion", resolve_discussion_command, Mode::Blocking},
      {"save_story_brief", save_story_brief_command, Mode::Blocking},
      {"reset_architecture_intel", reset_architecture_intel_command, Mode::Blocking},
      {"record_architecture_decisions", record_architecture_decisions_command, Mode::Blocking},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
