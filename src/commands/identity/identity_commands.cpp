// The page's identity commands: the builder identity and the open project's GitHub handle.

#include "commands/registry.hpp"
#include "identity/identity.hpp"
#include "project/project_identity.hpp"

namespace quorvel::commands {

void register_identity_commands(CommandTable& table) {
  table.add("get_builder_identity", Mode::Sync,
            [](Args&, Context&) -> Answer { return identity::get_builder_identity_core().to_json(); });
  // Waits up to the gh time limit plus git reads: on the blocking pool, not on a runtime worker.
  table.add("resolve_github_identity", Mode::Blocking, [](Args&, Context& context) -> Answer {
    auto found = project::resolve_github_identity(context.state);
    if (!found) return Json(nullptr);
    return found->to_json();
  });
  table.add("set_github_handle", Mode::Sync, [](Args& args, Context& context) -> Answer {
    auto handle = args.get<std::string>("handle");
    if (!args.ok()) return fail(args.error());
    QV_TRY_ASSIGN(const std::string stored, project::set_github_handle(handle, context.state));
    return Json(stored);
  });
}

}  // namespace quorvel::commands
