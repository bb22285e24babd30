/*
 * Turns the start and end of a run into a fixed sequence of calls on the manager, with the
 * activity record from `plg` deciding whether a return is reported.
 */
#include "telemetry/session.hpp"

#include "build_info.hpp"
#include "telemetry/plg.hpp"

namespace quorvel::telemetry {

void analytics_session_start(Manager& manager, const SessionStart& start) {
  // The mode is set first so that neither the background work nor the first event runs under the
  // earlier one.
  manager.set_minimal_mode(start.minimal);
  manager.start_background();
  manager.track("session.started", nlohmann::json::object());
  if (start.first_launch) manager.track("app.first_launch", {{"version", build_info::version}});
  auto touched = plg::touch_session_start(start.home_dir, start.now);
  // No bucket means no "session.returned" event.
  if (auto bucket = plg::day_bucket_since(start.now, touched.previous_active))
    manager.track("session.returned", {{"days_since_last_session", plg::day_bucket_label(*bucket)}});
  manager.track("$set", {{"$set", plg::session_set_props(start.now, start.connected_github)}});
  manager.track("$set_once", {{"$set_once", plg::session_set_once_props(touched.state)}});
}

void analytics_session_end(Manager& manager) {
  manager.track("session.ended", nlohmann::json::object());
  // Persisting comes after the last `track`, so the queue written includes "session.ended".
  manager.persist_queue();
}

}  // namespace quorvel::telemetry
