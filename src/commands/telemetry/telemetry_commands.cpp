// The page's telemetry commands: the builder's telemetry choices (read, change, announce), the
// page's own usage events, and the analytics distinct id.

#include <cstdio>

#include "commands/registry.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "telemetry/client.hpp"
#include "telemetry/manager.hpp"
#include "telemetry/preferences.hpp"
#include "telemetry/user_files.hpp"

namespace quorvel::commands {

namespace {

using telemetry::preferences::Preferences;

constexpr const char* kModeChanged = "quorvel:telemetry-mode-changed";

Json recording_state(const Preferences& p) { return Json{{"mode", p.mode}, {"sessionRecording", p.session_recording}}; }

// Saves the whole record with the change, and only then holds it as the choices in force: a save
// that fails (a full disk) leaves the choices as the file and the analytics manager have them, and
// no later change saves the refused one with its own. Saved under the lock, so that the file ends
// with the last change made.
Result<Preferences> change_preferences(state::AppState& state, const std::function<void(Preferences&)>& change) {
  QV_TRY_ASSIGN(Result<Preferences> changed,
                state.preferences.with("preferences", [&](Preferences& p) -> Result<Preferences> {
                  Preferences copy = p;
                  change(copy);
                  auto home = telemetry::per_user_dir();
                  if (!home) return fail("Failed to write preferences.yaml: no home directory is known for this account");
                  QV_TRY(telemetry::preferences::save(copy, *home));
                  p = copy;
                  return copy;
                }));
  return changed;
}

void announce(Context& context, const Preferences& p) {
  if (auto sent = context.app->emit(kModeChanged, recording_state(p)); !sent)
    observability::log::warn("quorvel::telemetry", "failed to emit quorvel:telemetry-mode-changed",
                             {{"error", sent.error()}});
}

Result<std::shared_ptr<telemetry::TelemetryManager>> manager_of(state::AppState& state) {
  return state.telemetry.with("telemetry", [](std::shared_ptr<telemetry::TelemetryManager>& m) { return m; });
}

Answer get_recording_state(Args&, Context& context) {
  QV_TRY_ASSIGN(Preferences p, context.state.preferences.with("preferences", [](Preferences& v) { return v; }));
  Json answer = recording_state(p);
  // Whether this run sends analytics at all: only with an ingestion host built in (or given) and
  // the builder's opt-in. Without both the choices above are kept but nothing leaves the machine.
  auto manager = manager_of(context.state);
  auto client = manager ? std::dynamic_pointer_cast<telemetry::Client>(*manager) : nullptr;
  answer["sending"] = client && client->sending();
  // Crash reports go out only when a collector is configured; the privacy section says so.
  answer["crashReports"] = observability::sentry::is_enabled();
  return answer;
}

Answer set_mode(Args& args, Context& context) {
  auto mode = args.get<std::string>("mode");
  if (!args.ok()) return fail(args.error());
  if (mode != "standard" && mode != "minimal") return fail("Invalid telemetry mode: " + mode);
  QV_TRY_ASSIGN(Preferences saved, change_preferences(context.state, [&](Preferences& p) { p.mode = mode; }));
  QV_TRY_ASSIGN(auto manager, manager_of(context.state));
  if (auto full = telemetry::as_manager(manager)) full->set_minimal_mode(telemetry::preferences::minimal(saved));
  announce(context, saved);
  return answer_null();
}

Answer set_session_recording(Args& args, Context& context) {
  auto enabled = args.get<bool>("enabled");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(Preferences saved,
                change_preferences(context.state, [&](Preferences& p) { p.session_recording = enabled; }));
  announce(context, saved);
  return answer_null();
}

Answer track(Args& args, Context& context) {
  auto event = args.get<std::string>("eventName");
  auto properties = args.get<std::optional<nlohmann::json>>("properties");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(auto manager, manager_of(context.state));
  if (!manager) return answer_null();
  nlohmann::json props = properties && properties->is_object() ? *properties : nlohmann::json::object();
  manager->track(event, props);
  return answer_null();
}

Answer get_distinct_id(Args&, Context& context) {
  QV_TRY_ASSIGN(auto manager, manager_of(context.state));
  auto full = telemetry::as_manager(manager);
  if (!full) return fail("telemetry not initialised");
  return Json(full->current_distinct_id());
}

Answer identify(Args& args, Context&) {
  auto user = args.get<std::string>("userId");
  (void)args.get<std::optional<nlohmann::json>>("traits");
  if (!args.ok()) return fail(args.error());
  // The builder's identity reaches analytics through the identity resolution; the page's call
  // is only acknowledged.
  std::fprintf(stderr, "telemetry_identify called for user_id=%s \u2014 no-op until auth integration\n", user.c_str());
  return answer_null();
}

}  // namespace

void register_telemetry_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"telemetry_get_recording_state", get_recording_state, Mode::Async},
      {"telemetry_set_mode", set_mode, Mode::Async},
      {"telemetry_set_session_recording", set_session_recording, Mode::Async},
      {"telemetry_track", track, Mode::Async},
      {"telemetry_get_distinct_id", get_distinct_id, Mode::Async},
      {"telemetry_identify", identify, Mode::Async},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
