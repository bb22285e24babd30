/*
 * Exercises the telemetry commands through the real command table against a headless app and a
 * temporary home folder. A command's effect is checked in up to four places: its answer,
 * preferences.yaml, the events sent to the page, and the queue of the analytics client. Tests that
 * need a client install one into the shared app state first; without it the commands still answer,
 * but nothing is sent. Settings have to stay consistent between the file, the running client and
 * the reported state, also when a save fails.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/registry.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "support/fixtures.hpp"
#include "telemetry/client.hpp"
#include "telemetry/preferences.hpp"

namespace quorvel::commands {
namespace {

using namespace std::chrono_literals;

class TelemetryCommands : public ::testing::Test {
 protected:
  // Turns the callback-style dispatch into a blocking call. The promise is shared with the
  // callback, so an answer that arrives after the 10 second limit still has a live promise to
  // write to, while the test gets a "no answer" error instead of hanging.
  Answer call(std::string_view name, const nlohmann::json& body = nlohmann::json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    bool found = dispatch(command_table(), name, &body, Context{app_, app_->state()},
                          [answered](Answer a) { answered->set_value(std::move(a)); });
    EXPECT_TRUE(found) << name;
    if (future.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
  }
  std::filesystem::path prefs_file() const { return home_.path() / ".quorvel" / "preferences.yaml"; }
  // An analytics manager that queues (its service is never reached in these tests).
  std::shared_ptr<telemetry::Client> install_manager() {
    // The upload settings are what make the recording state report sending as true; a client
    // created without them reports false.
    auto client = telemetry::Client::create(
        {.home_dir = home_.path() / ".quorvel", .upload = telemetry::UploadConfig{"http://127.0.0.1:9", "k"}});
    EXPECT_TRUE(client) << client.error();
    *app_->state().telemetry.lock() = *client;
    // The returned pointer and the app state share one client, so a test can look into the queue
    // that the commands fill.
    return *client;
  }

  // Declared before app_ so that the temporary home is in place when the app is created and
  // outlives it on teardown.
  testing::ScopedHome home_;
  std::shared_ptr<platform::shell::headless::HeadlessApp> app_ = platform::shell::headless::HeadlessApp::create();
};

TEST_F(TelemetryCommands, ModeChangesAreSavedAppliedAndAnnounced) {
  auto state = call("telemetry_get_recording_state");
  ASSERT_TRUE(state) << state.error();
  // The dumped text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(state->dump(), R"({"mode":"standard","sessionRecording":true,"sending":false,"crashReports":false})");

  auto client = install_manager();
  ASSERT_TRUE(call("telemetry_set_mode", {{"mode", "minimal"}}));
  // Setting just the mode writes all three keys, with the other two at their defaults.
  EXPECT_EQ(testing::read_file(prefs_file()), "mode: minimal\nsession_recording: true\nshare_usage: false\n");
  EXPECT_EQ(app_->events_named("quorvel:telemetry-mode-changed"),
            (std::vector<nlohmann::json>{{{"mode", "minimal"}, {"sessionRecording", true}}}));
  client->track("task.created", {});
  // The event is dropped by the client that was installed before the change, which shows that the
  // command updates the running client and not just the file.
  EXPECT_TRUE(client->queued().empty()) << "the manager runs in minimal mode";

  // The same mode again still saves and announces.
  ASSERT_TRUE(call("telemetry_set_mode", {{"mode", "minimal"}}));
  EXPECT_EQ(app_->events_named("quorvel:telemetry-mode-changed").size(), 2u);

  ASSERT_TRUE(call("telemetry_set_session_recording", {{"enabled", false}}));
  EXPECT_EQ(app_->events_named("quorvel:telemetry-mode-changed").back(),
            (nlohmann::json{{"mode", "minimal"}, {"sessionRecording", false}}));
  auto stored = telemetry::preferences::load(home_.path() / ".quorvel");
  EXPECT_EQ(stored.preferences.mode, "minimal");
  EXPECT_FALSE(stored.preferences.session_recording);

  // Case matters; nothing changes on a refusal.
  auto refused = call("telemetry_set_mode", {{"mode", "Minimal"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid telemetry mode: Minimal");
  // Still the values from before the refused call. The sending member is true although the mode is
  // minimal: it follows the client's upload settings, not the chosen mode.
  EXPECT_EQ(call("telemetry_get_recording_state")->dump(),
            R"({"mode":"minimal","sessionRecording":false,"sending":true,"crashReports":false})");
}

// The privacy section says what this run sends: nothing without an ingestion host and the
// builder's opt-in (no analytics manager, or one without an upload), whatever the choices say.
TEST_F(TelemetryCommands, TheRecordingStateSaysWhetherAnythingIsSent) {
  // Asks again on every use, because the test swaps the client between the checks.
  auto sending = [&] { return (*call("telemetry_get_recording_state"))["sending"]; };
  EXPECT_EQ(sending(), false) << "no analytics manager";
  auto quiet = telemetry::Client::create({.home_dir = home_.path() / ".quorvel", .upload = std::nullopt});
  ASSERT_TRUE(quiet) << quiet.error();
  *app_->state().telemetry.lock() = *quiet;
  EXPECT_EQ(sending(), false) << "no host configured, or not opted in";
  install_manager();
  EXPECT_EQ(sending(), true);
}

TEST_F(TelemetryCommands, PreferenceFilesThatCannotBeUsedGiveTheDefaults) {
  const std::filesystem::path dir = home_.path() / ".quorvel";
  struct Case {
    const char* text;
    const char* mode;
    bool session_recording;
    bool share_usage;
  };
  // Each key is judged by itself: the quoted "no" is a string rather than a boolean, so session
  // recording falls back to true. An unknown mode such as chatty is loaded as it stands; the check
  // of mode names belongs to the set command. The share_usage row has to stay last, since the file
  // it leaves behind is the input of the set command after the loop.
  const Case cases[] = {
      {"mode: minimal\n", "minimal", true, false},
      {"mode: chatty\nsession_recording: false\n", "chatty", false, false},
      {"session_recording: \"no\"\n", "standard", true, false},
      {"mode: minimal\nmode: standard\n", "standard", true, false},
      {"- a\n", "standard", true, false},
      {"share_usage: true\n", "standard", true, true},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "preferences.yaml", c.text);
    auto stored = telemetry::preferences::load(dir);
    EXPECT_EQ(stored.preferences.mode, c.mode) << c.text;
    EXPECT_EQ(stored.preferences.session_recording, c.session_recording) << c.text;
    EXPECT_EQ(stored.share_usage, c.share_usage) << c.text;
  }
  // A set command keeps the builder's choice to share.
  ASSERT_TRUE(call("telemetry_set_session_recording", {{"enabled", false}}));
  EXPECT_EQ(testing::read_file(dir / "preferences.yaml"), "mode: standard\nsession_recording: false\nshare_usage: true\n");
}

// A choice that could not be saved (a full disk, say) is not the choice in force: the settings
// page reads back what the analytics manager does and what the next start will load.
TEST_F(TelemetryCommands, AChoiceThatCouldNotBeSavedIsNotTakenUp) {
  auto client = install_manager();
  // A folder where the file goes: the write fails as on a full disk, the folder stays as it is.
  std::filesystem::create_directories(prefs_file());
  const struct {
    const char* command;
    nlohmann::json body;
  } rows[] = {
      {"telemetry_set_mode", {{"mode", "minimal"}}},
      {"telemetry_set_session_recording", {{"enabled", false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto refused = call(row.command, row.body);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to write preferences.yaml: ")) << refused.error();
    // The state read back must equal the one before the attempt, for both commands, so neither the
    // mode nor the recording choice was changed ahead of the failed write.
    EXPECT_EQ(call("telemetry_get_recording_state")->dump(),
              R"({"mode":"standard","sessionRecording":true,"sending":true,"crashReports":false})");
  }
  EXPECT_TRUE(app_->events_named("quorvel:telemetry-mode-changed").empty());
  client->track("task.created", {});
  // In minimal mode this queue would be empty, as the first test shows, so one queued event proves
  // the mode.
  EXPECT_EQ(client->queued().size(), 1u) << "the manager stays in standard mode";

  // Once the file can be written the same choice goes through.
  std::filesystem::remove(prefs_file());
  // Removing the folder is enough; the same client and app carry on without a restart.
  ASSERT_TRUE(call("telemetry_set_mode", {{"mode", "minimal"}}));
  EXPECT_EQ((*call("telemetry_get_recording_state"))["mode"], "minimal");
  EXPECT_EQ(testing::read_file(prefs_file()), "mode: minimal\nsession_recording: true\nshare_usage: false\n");
}

TEST_F(TelemetryCommands, TrackAndDistinctIdNeedAManager) {
  auto none = call("telemetry_get_distinct_id");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "telemetry not initialised");
  EXPECT_TRUE(call("telemetry_track", {{"eventName", "ui.opened"}}));  // dropped, not an error

  auto client = install_manager();
  auto id = call("telemetry_get_distinct_id");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, client->current_distinct_id());
  // Properties that are not an object are accepted and ignored: the call succeeds and the event is
  // queued without them.
  for (const nlohmann::json& props : {nlohmann::json::array({1}), nlohmann::json("text"), nlohmann::json(nullptr)})
    ASSERT_TRUE(call("telemetry_track", {{"eventName", "shortcut.used"}, {"properties", props}}));
  ASSERT_TRUE(call("telemetry_track", {{"eventName", "shortcut.used"}, {"properties", {{"key", "k"}}}}));
  auto q = client->queued();
  // Three events with unusable properties plus one with an object. The event tracked before the
  // client existed was not kept for later.
  ASSERT_EQ(q.size(), 4u);
  // The array's content left no trace; just the two library fields are present.
  EXPECT_EQ(q[0].properties, (nlohmann::json{{"$lib", "quorvel-desktop"}, {"$lib_version", "0.9.2"}}));
  EXPECT_EQ(q[3].properties["key"], "k");
  EXPECT_FALSE(q[3].properties.contains("tier")) << "the page's own events carry no canonical properties";

  ASSERT_TRUE(call("telemetry_identify", {{"userId", "u-1"}, {"traits", {{"plan", "pro"}}}}));
  // Identifying a user succeeds but adds nothing to the queue, which still holds the four events
  // from above.
  EXPECT_EQ(client->queued().size(), 4u);
}

// Calls the state helpers directly instead of going through a command, because these events are
// raised by the application and get extra properties that the page's own events lack.
TEST_F(TelemetryCommands, EventsFromTheSystemCarryTheCanonicalPropertiesAndMilestones) {
  auto client = install_manager();
  state::track_from_state(app_->state(), "task.created", {{"task_id", "t-1"}, {"audience", "b2b"}, {"tier", nullptr}});
  state::try_emit_plg_activated(app_->state(), "scope", "design", "t-1");
  // The same stage change for a second task adds no event: the queue holds task.created and one
  // plg.activated, two in all.
  state::try_emit_plg_activated(app_->state(), "scope", "design", "t-2");
  auto q = client->queued();
  ASSERT_EQ(q.size(), 2u);
  const auto& p = q[0].properties;
  EXPECT_EQ(p["audience"], "b2b");
  // A null passed by the caller is kept as null, not removed or replaced.
  EXPECT_TRUE(p["tier"].is_null());
  EXPECT_EQ(p["platform"], "linux");
  EXPECT_EQ(p["is_first_launch_session"], true);
  EXPECT_TRUE(p["cohort_week"].get<std::string>().find("-W") != std::string::npos);
  EXPECT_FALSE(p["os_version"].get<std::string>().empty());
  EXPECT_EQ(q[1].event, "plg.activated");
  // The stage moved to is reported, the third argument of the helper, not the stage left behind.
  EXPECT_EQ(q[1].properties["task_stage_at_activation"], "design");
}

}  // namespace
}  // namespace quorvel::commands
