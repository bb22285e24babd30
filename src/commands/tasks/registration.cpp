// The task commands in the command table; each adaptor lives beside its command.

#include "commands/registry.hpp"
#include "commands/tasks/architecture_intel.hpp"
#include "commands/tasks/cancel_delete.hpp"
#include "commands/tasks/create_task.hpp"
#include "commands/tasks/discussions.hpp"
#include "commands/tasks/followup.hpp"
#include "commands/tasks/linked_issues.hpp"
#include "commands/tasks/list_tasks.hpp"
#include "commands/tasks/read_task.hpp"
#include "commands/tasks/reopen.hpp"
#include "commands/tasks/story_brief.hpp"

namespace quorvel::commands {

// Binds each command name to its adaptor and to the mode it runs in. The adaptors are found
// through the tasks namespace, so a new command needs its header included above as well as a row
// here. The mode belongs to the row and not to the adaptor, so an adaptor whose body starts to do
// slow work needs its row changed too.
void register_task_commands(CommandTable& table) {
  using namespace tasks;
  // Sync is the mode of each row here except reopen_task.
  table.add("create_task", Mode::Sync, create_task_command);
  table.add("import_external", Mode::Sync, import_external_command);
  table.add("create_followup_task", Mode::Sync, create_followup_task_command);
  table.add("read_task", Mode::Sync, read_task_command);
  table.add("list_tasks", Mode::Sync, list_tasks_command);
  table.add("cancel_task", Mode::Sync, cancel_task_command);
  table.add("delete_task", Mode::Sync, delete_task_command);
  // git reaches the remote: the body runs on the blocking pool.
  table.add("reopen_task", Mode::Blocking, reopen_task_command);
  table.add("link_issue", Mode::Sync, link_issue_command);
  table.add("unlink_issue", Mode::Sync, unlink_issue_command);
  table.add("add_discussion", Mode::Sync, add_discussion_command);
  table.add("list_discussions", Mode::Sync, list_discussions_command);
  table.add("resolve_discussion", Mode::Sync, resolve_discussion_command);
  table.add("save_story_brief", Mode::Sync, save_story_brief_command);
  table.add("reset_architecture_intel", Mode::Sync, reset_architecture_intel_command);
  table.add("record_architecture_decisions", Mode::Sync, record_architecture_decisions_command);
}

}  // namespace quorvel::commands
