// The page's commands of project setup: start the profile and design-system extractions and read
// their status. Their progress reaches the page as status events.

#include <chrono>

#include "commands/registry.hpp"
#include "onboarding/app_host.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"

namespace quorvel::commands {

namespace {

namespace ob = ::quorvel::onboarding;
using namespace std::chrono_literals;

Answer session_answer(const Result<std::string>& session_id) {
  if (!session_id) return std::unexpected(session_id.error());
  return Json{{"sessionId", *session_id}};
}

Answer start_project_setup_command(Args&, Context& ctx) {
  return session_answer(ob::start_project_setup(ob::app_setup_host(ctx.app)));
}

Answer start_profile_extraction_command(Args&, Context& ctx) {
  return session_answer(ob::start_profile_extraction_core(ob::app_setup_host(ctx.app)));
}

Answer get_profile_extraction_status_command(Args&, Context& ctx) {
  auto status = ob::get_profile_extraction_status(*ob::app_setup_host(ctx.app));
  if (!status) return std::unexpected(status.error());
  return Json(status->to_json());
}

Answer start_design_extraction_command(Args&, Context& ctx) {
  auto started = ob::start_design_extraction_core(ob::app_setup_host(ctx.app));
  if (started && state::should_emit_within("design_system_extraction.started", "", 30s))
    state::track_from_state(ctx.state, "design_system_extraction.started", {{"surface", "settings"}});
  return session_answer(started);
}

Answer get_extraction_status_command(Args&, Context& ctx) {
  auto status = ob::get_run_status(*ob::app_setup_host(ctx.app), ob::design_kind());
  if (!status) return std::unexpected(status.error());
  return Json(status->to_json());
}

}  // namespace

void register_onboarding_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      // A start first asks the agent CLI whether it is signed in, which may take its whole minute:
      // off the window's thread, so the window stays responsive meanwhile.
      {"start_project_setup", start_project_setup_command, Mode::Blocking},
      {"start_profile_extraction", start_profile_extraction_command, Mode::Blocking},
      {"get_profile_extraction_status", get_profile_extraction_status_command},
      {"start_design_extraction", start_design_extraction_command},
      {"get_extraction_status", get_extraction_status_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
