// Threads the program does not join (an agent's watchdog and output reader, a groomer's monitor,
// a consolidation's runner) can still run while its statics are torn down at exit: what they use
// then must still be there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "memory/consolidation.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "state/track.hpp"
#include "support/recording_analytics.hpp"
#include "util/yaml.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Made in the exiting process and never destroyed, like the program's own state.
state::AppState* g_state = nullptr;
void (*g_late)() = nullptr;
void run_late() { g_late(); }

void fast_timing() {
  state::Timing t;
  t.watchdog_tick = 5ms;
  (void)state::set_timing(t);  // held by the timing alone from here on
}
void watchdog_tick() {
  (void)state::steady_now();
  (void)state::timing()->watchdog_tick;
}

void analytics_on() {
  g_state = new state::AppState;
  *g_state->telemetry.lock() = std::make_shared<testing::RecordingAnalytics>();
  state::track_from_state(*g_state, "app.started", nlohmann::json::object());
}
void agent_exit_event() { state::track_from_state(*g_state, "agent.exit", nlohmann::json::object()); }

// A text that starts like a number is checked against YAML 1.1's numbers before it is written.
void version_field() { (void)util::yaml::yaml_scalar("1.2.3"); }

// The tools a consolidation session is refused, as its runner builds the session's launch.
void consolidation_launch() { (void)std::vector<std::string>(memory::consolidation::refused_builtin_tools()); }

struct LateUse {
  const char* what;
  void (*first)();  // makes what is used
  void (*late)();   // the use, after the statics are torn down
};

TEST(ExitStatics, StillThereForThreadsThatOutliveThem) {
  const LateUse uses[] = {
      {"the timing, at a watchdog's tick", fast_timing, watchdog_tick},
      {"an analytics event, at an agent's exit", analytics_on, agent_exit_event},
      {"a YAML text, as a groomer's monitor marks its item", version_field, version_field},
      {"a consolidation's refused tools, as its runner starts it", consolidation_launch, consolidation_launch},
  };
  // A process of its own for each, where what is used is first made after the late use was
  // registered: the late use then runs after whatever the making registered for the exit.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const LateUse& use : uses) {
    SCOPED_TRACE(use.what);
    EXPECT_EXIT(
        {
          g_late = use.late;
          std::atexit(run_late);
          use.first();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace quorvel
