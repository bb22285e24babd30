#include "commands/build_info.hpp"

#include <fmt/format.h>

// Angle brackets: the generated header, not this folder's build_info.hpp.
#include <build_info.hpp>
#include "commands/registry.hpp"
#include "sentry.hpp"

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
  sentry::record_breadcrumb("frontend.error", fmt::format("{}: {}", error_type, message));
  sentry::Event e;
  e.level = sentry::Level::Error;
  e.exceptions.push_back({error_type, message, std::nullopt});
  if (stack) e.extra["stack"] = *stack;
  if (component_stack) e.extra["component_stack"] = *component_stack;
  sentry::capture_event(std::move(e));
}

void register_build_info_commands(CommandTable& table) {
  table.add("get_build_info", Mode::Sync, [](Args&, Context&) -> Answer { return get_build_info().to_json(); });
  table.add("report_frontend_error", Mode::Sync, [](Args& args, Context&) -> Answer {
    auto error_type = args.get<std::string>("errorType");
    auto message = args.get<std::string>("message");
    auto stack = args.get<std::optional<std::string>>("stack");
    auto component_stack = args.get<std::optional<std::string>>("componentStack");
    if (!args.ok()) return fail(args.error());
    report_frontend_error(error_type, message, stack, component_stack);
    return answer_null();
  });
}

}  // namespace quorvel::commands
