/*
 * Answers the page's questions about build and engine versions and passes errors raised in the
 * page on to error reporting. The command adaptors decode their arguments, call the plain
 * functions or the version probe, and wrap the result as an Answer; no state is kept here between
 * calls. Both version commands read the generated header's constants, so they agree on this
 * program's version.
 */
#include "commands/build_info.hpp"

#include <fmt/format.h>

// Angle brackets: the generated header, not this folder's build_info.hpp.
#include <build_info.hpp>
#include "agents/claude_version.hpp"
#include "commands/registry.hpp"
#include "observability/sentry.hpp"

namespace quorvel::commands {

Json BuildInfoResponse::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["buildTimestamp"] = build_timestamp;
  j["environment"] = environment;
  return j;
}

BuildInfoResponse get_build_info() {
  return {build_info::version, build_info::build_timestamp, build_info::environment};
}

void report_frontend_error(const std::string& error_type, const std::string& message,
                           const std::optional<std::string>& stack, const std::optional<std::string>& component_stack) {
  // Type "TypeError" with message "x is null" leaves the breadcrumb text "TypeError: x is null".
  observability::sentry::record_breadcrumb("frontend.error", fmt::format("{}: {}", error_type, message));
  observability::sentry::Event e;
  e.level = observability::sentry::Level::Error;
  e.exceptions.push_back({error_type, message, std::nullopt});
  // A stack the page did not send leaves its key out of the extra data instead of storing an empty
  // value.
  if (stack) e.extra["stack"] = *stack;
  if (component_stack) e.extra["component_stack"] = *component_stack;
  observability::sentry::capture_event(std::move(e));
}

Answer get_build_info_command(Args&, Context&) { return get_build_info().to_json(); }

Answer report_frontend_error_command(Args& args, Context&) {
  auto a = args.record<ReportFrontendErrorArgs>();
  // Leaving here means a call with undecodable arguments reports nothing.
  if (!args.ok()) return fail(args.error());
  report_frontend_error(a.error_type, a.message, a.stack, a.component_stack);
  return answer_null();
}

Answer get_engine_version_command(Args&, Context&) {
  auto v = agents::detect_claude_code_version();
  // An undetected CLI gives a JSON null under "claudeCode", so the key is present either way.
  return Json{{"claudeCode", v ? Json(*v) : Json(nullptr)}, {"quorvel", build_info::version}};
}

Answer greet_command(Args& args, Context&) {
  auto name = args.get<std::string>("name");
  if (!args.ok()) return fail(args.error());
  return Json("Hello, " + name + "! Welcome to quorvel.");
}

void register_build_info_commands(CommandTable& table) {
  table.add("get_build_info", Mode::Sync, get_build_info_command);
  table.add("report_frontend_error", Mode::Sync, report_frontend_error_command);
  // The status bar asks as each window opens; an agent CLI slow to answer "--version" must not
  // hold up the window meanwhile.
  table.add("get_engine_version", Mode::Blocking, get_engine_version_command);
  table.add("greet", Mode::Sync, greet_command);
}

}  // namespace quorvel::commands
