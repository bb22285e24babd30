#pragma once

// One run of the program is one analytics session: the start applies the telemetry mode, starts
// the periodic upload and flag poll, records the start (and a first launch, and how long the
// builder was away) with the builder's person properties; the end records the end and writes
// what is still queued to disk for the next run.

#include <filesystem>

#include "telemetry/manager.hpp"
#include "util/time.hpp"

namespace quorvel::telemetry {

struct SessionStart {
  std::filesystem::path home_dir;
  bool minimal = false;
  bool first_launch = false;
  bool connected_github = false;  // the cached builder identity comes from GitHub
  util::SysTime now;
};

void analytics_session_start(Manager& manager, const SessionStart& start);
void analytics_session_end(Manager& manager);

}  // namespace quorvel::telemetry
