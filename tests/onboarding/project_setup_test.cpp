// Project setup over a stand-in program: refusals and the status they leave, what the extraction
// agents are started with, the monitors' settling, and the status read after a lost run.

#include "onboarding/project_setup.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "onboarding/fake_setup_host.hpp"

namespace quorvel::onboarding {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

constexpr const char* kDefaultProfile = "# Project Profile\n\n> This is a default project profile.\n";
// Has no marker sentence, so a run that leaves this text counts as having produced a profile.
constexpr const char* kExtracted = "---\nquorvel:\n  source: extracted\n---\n# Project Profile\n\n## Stack\n- Go\n";
constexpr const char* kSeedDesign = "# Design System\n\n> This is a default template.\n";

// Each test starts from a git repository whose profile and design system are both still the
// defaults, with monitors looking every 10 ms. The agents are not real: a test writes the files an
// agent would leave and then ends its session on the host.
class ProjectSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(repo());
    write_file(q() / "project.md", kDefaultProfile);
    write_file(q() / "design-system/design-system.md", kSeedDesign);
    // The interval outlives a single test, so the old value is kept and put back in `TearDown`.
    previous_interval_ = set_monitor_interval(std::chrono::milliseconds(10));
  }
  void TearDown() override { set_monitor_interval(previous_interval_); }

  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path q() const { return repo() / ".quorvel"; }
  ExtractionStatus profile_status() { return read_status_file(q() / "project-profile/status.json"); }
  ExtractionStatus design_status() { return read_status_file(q() / "design-system/status.json"); }
  // Waits (bounded) until the status event of `kind` has been sent `count` times.
  bool wait_events(const std::string& name, std::size_t count) {
    // The monitor settles a run in the background, so tests wait for its event before asserting.
    // The count covers the host's whole life: a normal run sends "running" as number 1 and its
    // outcome as number 2.
    return testing::eventually([&] { return host->events(name).size() >= count; });
  }

  testing::ScopedHome home_;
  // Must stay declared before `host`, whose initializer calls `repo()` and so needs this directory
  // to exist.
  testing::TempDir dir_;
  std::shared_ptr<testing::FakeSetupHost> host = std::make_shared<testing::FakeSetupHost>(repo());
  std::chrono::milliseconds previous_interval_{};
};

constexpr const char* kProfileEvent = "quorvel:profile-extraction-status-changed";
constexpr const char* kDesignEvent = "quorvel:extraction-status-changed";

TEST_F(ProjectSetup, TheProfileAgentReadsTheRepositoryAndMayWriteOnlyItsFiles) {
  // The file is both ignored by git and present, which makes it a candidate the instructions list
  // by name.
  write_file(repo() / ".gitignore", ".env\n");
  write_file(repo() / ".env", "");
  auto started = start_profile_extraction_core(host);
  ASSERT_TRUE(started) << started.error();
  auto launched = host->launched();
  ASSERT_EQ(launched.size(), 1u);
  const auto& l = launched[0].launch;
  EXPECT_EQ(l.cwd, repo().string());
  EXPECT_EQ(l.task_id, "project-profile-extraction");
  EXPECT_EQ(l.stage, "project-profile-extraction");
  EXPECT_EQ(l.prompt, profile_kickoff(repo()));
  // The agent's own definition follows the instructions and opens with its own "---" line, hence
  // two of them in a row.
  EXPECT_TRUE(l.system_prompt.starts_with(profile_instructions(repo(), {".env"}) + "\n\n---\n\n---\nname: project-profile-extractor"));
  EXPECT_NE(profile_instructions(repo(), {".env"}).find("dirs):\n- .env\n\nUse the Write tool"), std::string::npos);
  EXPECT_EQ(l.permission_mode, "dontAsk");
  EXPECT_EQ(l.max_turns, 200u);
  EXPECT_EQ(l.print, state::PrintMode::Print);
  EXPECT_EQ(l.dynamic_sections, state::DynamicSections::Exclude);
  EXPECT_EQ(l.max_retries, 0u);
  // One sum covers both time limits; each is expected to be 0.
  EXPECT_EQ(l.idle_timeout_secs + l.max_duration_secs, 0u);
  EXPECT_EQ(l.model, "sonnet");
  EXPECT_EQ(l.effort, "medium");
  EXPECT_EQ(l.tools, (std::vector<std::string>{"Read", "Glob", "Grep", "Write", "Edit"}));
  // The tool list offers Write and Edit in general; this list narrows editing to the profile and
  // the two side files the run is meant to leave.
  EXPECT_EQ(l.allowed_tools,
            (std::vector<std::string>{"Edit(.quorvel/project.md)", "Edit(.quorvel/project-profile/starter-tasks.json)",
                                      "Edit(.quorvel/project-profile/worktree-assets.json)"}));

  EXPECT_EQ(profile_status().status, "running");
  EXPECT_EQ(profile_status().session_id, *started);
  // Comparing the whole list also shows that starting sends exactly one event, carrying the
  // session id the caller got back.
  EXPECT_EQ(host->events(kProfileEvent), (std::vector<json>{{{"status", "running"}, {"sessionId", *started}}}));
  // With no candidates the list is replaced by a line telling the agent to look for itself.
  EXPECT_NE(profile_instructions(repo(), {}).find("dirs):\n(none detected automatically \xE2\x80\x94 inspect"),
            std::string::npos);
}

TEST_F(ProjectSetup, ASecondStartWhileTheFirstLivesChangesNothing) {
  auto first = start_profile_extraction_core(host);
  ASSERT_TRUE(first);
  // Kept as raw text, so that even a rewrite with a new start time would show up as a change.
  const std::string before = testing::read_file(q() / "project-profile/status.json");
  auto second = start_project_setup(host);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Project setup is already running");
  EXPECT_EQ(testing::read_file(q() / "project-profile/status.json"), before);
  EXPECT_EQ(host->launched().size(), 1u) << "and no design-system extraction either";

  // Each kind is guarded by its own run: the design extraction may start while the profile one
  // lives, but not twice.
  auto design = start_design_extraction_core(host);
  ASSERT_TRUE(design);
  EXPECT_EQ(start_design_extraction_core(host).error(), "Design system extraction is already running");
}

// Two records that must not block a start: one names a session the registry does not know, the
// other names no session at all.
TEST_F(ProjectSetup, ARunningRecordWithoutALiveSessionDoesNotBlock) {
  write_file(q() / "project-profile/status.json", R"({"status":"running","sessionId":"gone"})");
  EXPECT_TRUE(start_profile_extraction_core(host));
  write_file(q() / "project-profile/status.json", R"({"status":"running"})");
  host->end_session("session-1");
  EXPECT_TRUE(start_profile_extraction_core(host));
}

TEST_F(ProjectSetup, SignInNotConfirmedFailsTheRunBeforeAnyAgentStarts) {
  host->auth = {false, "timeout", "claude -p ping did not return within 60 seconds"};
  auto started = start_project_setup(host);
  ASSERT_FALSE(started);
  // The caller and the status file get different forms of the same refusal, both built from the
  // short code "timeout". The longer explanation in the third field appears in neither.
  EXPECT_EQ(started.error(), "SIGNIN_UNCONFIRMED: sign-in not confirmed (timeout)");
  auto s = profile_status();
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.error, "signin_unconfirmed:timeout");
  // The run is opened and closed in one step, so it has both times, but no session ever existed.
  EXPECT_TRUE(s.started_at && s.completed_at && !s.session_id);
  EXPECT_EQ(host->events(kProfileEvent), (std::vector<json>{{{"status", "failed"}, {"error", "signin_unconfirmed:timeout"}}}));
  EXPECT_TRUE(host->launched().empty());
}

TEST_F(ProjectSetup, RefusalsThatLeaveTheStatusAlone) {
  // No session of this host is live, so the two others alone reach the limit of 2, which the
  // message shows as 2/2.
  host->other_running = 2;
  host->limit = 2;
  EXPECT_EQ(start_profile_extraction_core(host).error(), "All agent slots busy (2/2). Retry later.");
  EXPECT_EQ(start_design_extraction_core(host).error(), "All agent slots busy (2/2). Retry later.");
  host->limit = 50;
  // The launcher fails before reporting a session id, so no running record was written that would
  // need closing. The refused sign-in differs: it does leave a failed status.
  host->launch_error = "Failed to spawn claude process: boom";
  EXPECT_EQ(start_profile_extraction_core(host).error(), "Failed to spawn claude process: boom");
  host->launch_error.reset();
  host->no_repo_error = "No repository path set. Open a repository first.";
  EXPECT_EQ(start_profile_extraction_core(host).error(), "No repository path set. Open a repository first.");
  EXPECT_FALSE(fs::exists(q() / "project-profile/status.json"));
  EXPECT_FALSE(fs::exists(q() / "design-system/status.json"));
  EXPECT_TRUE(host->events(kProfileEvent).empty());
}

TEST_F(ProjectSetup, ASessionTheRegistryRefusesEndsAsFailed) {
  // This refusal comes after the launcher has reported the id, so the run must be closed as failed
  // and keeps session-1 in its record.
  host->refuse_registration = "Concurrency limit reached: 3/3 PTY sessions active";
  auto started = start_profile_extraction_core(host);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Concurrency limit reached: 3/3 PTY sessions active");
  auto s = profile_status();
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.error, "Concurrency limit reached: 3/3 PTY sessions active");
  EXPECT_EQ(s.session_id, "session-1");
  EXPECT_EQ(host->events(kProfileEvent).back()["status"], "failed");
}

TEST_F(ProjectSetup, TheMonitorFailsARunThatLeftTheDefaultProfile) {
  // Starter tasks alone do not make a run successful: the profile still carries the default
  // marker, so the tasks file stays where it is and no items are made from it.
  write_file(q() / "project-profile/starter-tasks.json", R"({"tasks":[{"title":"A"}]})");
  auto id = *start_profile_extraction_core(host);
  host->end_session(id);
  ASSERT_TRUE(wait_events(kProfileEvent, 2));
  // Entry 0 is the "running" event from the start; this is the one the monitor sent.
  EXPECT_EQ(host->events(kProfileEvent)[1],
            (json{{"status", "failed"}, {"error", "Project setup did not produce a profile"}, {"sessionId", id}}));
  auto s = profile_status();
  EXPECT_EQ(s.status, "failed");
  EXPECT_TRUE(s.started_at && s.completed_at);
  EXPECT_TRUE(fs::exists(q() / "project-profile/starter-tasks.json"));
  EXPECT_TRUE(host->items().empty());
  EXPECT_TRUE(host->events("quorvel:backlog-changed").empty());
}

TEST_F(ProjectSetup, ACompletedRunMakesStarterItemsAndFillsTheWorktreeAssets) {
  write_file(repo() / ".gitignore", ".env\n");
  write_file(repo() / ".env", "");
  auto id = *start_profile_extraction_core(host);
  write_file(q() / "project.md", std::string("a\nb\nc\n") + kDefaultProfile);  // the marker on line 6 no longer counts
  // Four tasks are offered and three items are expected. A missing brief does not rule a task out:
  // only A and B have one.
  write_file(q() / "project-profile/starter-tasks.json",
             R"({"tasks":[{"title":"A","brief":"x"},{"title":"B","brief":"y"},{"title":"C"},{"title":"D"}]})");
  host->end_session(id);
  ASSERT_TRUE(wait_events(kProfileEvent, 2));
  EXPECT_EQ(host->events(kProfileEvent)[1], (json{{"status", "completed"}, {"sessionId", id}}));
  EXPECT_EQ(profile_status().status, "completed");
  EXPECT_EQ(host->items().size(), 3u);
  // One commit covers all the items together.
  EXPECT_EQ(host->commits(), (std::vector<std::string>{"create starter tasks from project scan"}));
  auto names = host->event_names();
  // Only the last two names are compared, because the "running" event from the start comes before
  // them.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"quorvel:backlog-changed", kProfileEvent}))
      << "items exist before the page hears the run completed";
  EXPECT_FALSE(fs::exists(q() / "project-profile/starter-tasks.json"));
  // The test writes no worktree-assets.json, yet the ignored .env ends up in the effective list.
  EXPECT_EQ(config::effective_worktree_assets(q()), (std::vector<std::string>{".env"}));
}

TEST_F(ProjectSetup, ABuilderWhoHasShippedGetsNoStarterItems) {
  host->shipped = true;
  auto id = *start_profile_extraction_core(host);
  write_file(q() / "project.md", kExtracted);
  write_file(q() / "project-profile/starter-tasks.json", R"({"tasks":[{"title":"A"}]})");
  host->end_session(id);
  ASSERT_TRUE(wait_events(kProfileEvent, 2));
  EXPECT_TRUE(host->items().empty());
  EXPECT_TRUE(host->commits().empty());
  EXPECT_TRUE(host->events("quorvel:backlog-changed").empty());
  // The tasks file is used up even though no items come from it, unlike after a failed run, which
  // leaves it in place.
  EXPECT_FALSE(fs::exists(q() / "project-profile/starter-tasks.json"));
}

// The page reads the status whenever it likes; one read between the agent's exit and the
// monitor's next look must not settle the run under the monitor, which would then stop without
// making the starter items.
TEST_F(ProjectSetup, AStatusReadBeforeTheMonitorLooksLeavesTheRunToIt) {
  // Set before the start and long enough for the reads and the refused start below to happen
  // before the monitor's first look; at 10 ms it could settle the run first.
  set_monitor_interval(std::chrono::milliseconds(300));
  auto id = *start_profile_extraction_core(host);
  write_file(q() / "project.md", kExtracted);
  write_file(q() / "project-profile/starter-tasks.json", R"({"tasks":[{"title":"A"},{"title":"B"},{"title":"C"}]})");
  host->end_session(id);
  EXPECT_EQ(get_run_status(*host, profile_kind())->status, "running");
  // The session is gone, yet the start is refused, because the monitor of this run has still to
  // settle it.
  EXPECT_EQ(start_profile_extraction_core(host).error(), "Project setup is already running");
  ASSERT_TRUE(wait_events(kProfileEvent, 2));
  EXPECT_EQ(host->items().size(), 3u);
  // Exactly one event shows that the reads did not hand the tasks on a second time.
  EXPECT_EQ(host->events("quorvel:backlog-changed").size(), 1u);
  EXPECT_EQ(get_run_status(*host, profile_kind())->status, "completed");
}

// A program killed while the profile agent wrote its files, or between the agent's end and the
// monitor's look, leaves the status "running" for a session gone with it. The next status read
// settles the run, and a completed one hands on what it left as the monitor would have.
TEST_F(ProjectSetup, AStatusReadHandsOnWhatAKilledRunLeft) {
  write_file(repo() / ".gitignore", ".env\n");
  write_file(repo() / ".env", "");
  write_file(q() / "project.md", kExtracted);
  write_file(q() / "project-profile/starter-tasks.json", R"({"tasks":[{"title":"A"},{"title":"B"},{"title":"C"}]})");
  // Written by hand instead of through a start, so no monitor in this process watches the run, and
  // the host has never known the session "killed".
  write_file(q() / "project-profile/status.json",
             R"({"status":"running","startedAt":"2026-01-01T00:00:00Z","sessionId":"killed"})");

  auto s = get_profile_extraction_status(*host);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->status, "completed");
  EXPECT_EQ(host->items().size(), 3u);
  EXPECT_EQ(host->commits(), (std::vector<std::string>{"create starter tasks from project scan"}));
  // Settling through a read sends no status event; the reader already has the outcome as the
  // return value. The new items are still announced.
  EXPECT_EQ(host->event_names(), (std::vector<std::string>{"quorvel:backlog-changed"}));
  EXPECT_FALSE(fs::exists(q() / "project-profile/starter-tasks.json"));
  EXPECT_EQ(config::effective_worktree_assets(q()), (std::vector<std::string>{".env"}));

  // Settled once: a later read hands on nothing more.
  EXPECT_EQ(get_profile_extraction_status(*host)->status, "completed");
  EXPECT_EQ(host->items().size(), 3u);

  // A lost run that left no profile hands on nothing: the starter file waits for a run that does.
  write_file(q() / "project.md", kDefaultProfile);
  write_file(q() / "project-profile/starter-tasks.json", R"({"tasks":[{"title":"D"}]})");
  write_file(q() / "project-profile/status.json", R"({"status":"running","sessionId":"killed-again"})");
  EXPECT_EQ(get_profile_extraction_status(*host)->status, "failed");
  EXPECT_EQ(host->items().size(), 3u);
  EXPECT_TRUE(fs::exists(q() / "project-profile/starter-tasks.json"));
}

// Takes both kinds through both outcomes. What decides is whether the kind's output file still has
// its default marker, not anything the lost session reported.
TEST_F(ProjectSetup, AStatusReadSettlesALostRunWithoutAnEvent) {
  struct Case {
    const ExtractionKind& kind;
    const char* still_default_file;
    bool output_written;
    const char* status;
    std::optional<std::string> error;
  };
  for (const Case& c : std::vector<Case>{
           {profile_kind(), "project.md", false, "failed", "Project setup was interrupted"},
           {profile_kind(), "project.md", true, "completed", std::nullopt},
           {design_kind(), "design-system/design-system.md", false, "failed", "Extraction was interrupted"},
           {design_kind(), "design-system/design-system.md", true, "completed", std::nullopt},
       }) {
    // Both files are rewritten in each case, so output from the case before cannot decide this
    // one.
    write_file(q() / "project.md", c.output_written ? kExtracted : kDefaultProfile);
    write_file(q() / "design-system/design-system.md", c.output_written ? "# DS\n\n## Overview\nWarm.\n" : kSeedDesign);
    // The old error must not survive settling: a completed run ends with none, a failed one with
    // the interruption message. Start time and session id are kept.
    write_file(q() / c.kind.dir / "status.json",
               R"({"status":"running","startedAt":"2026-01-01T00:00:00Z","sessionId":"lost","error":"old"})");
    auto s = get_run_status(*host, c.kind);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->status, c.status);
    EXPECT_EQ(s->error, c.error);
    EXPECT_EQ(s->started_at, "2026-01-01T00:00:00Z");
    EXPECT_EQ(s->session_id, "lost");
    EXPECT_TRUE(s->completed_at);
    EXPECT_EQ(read_status_file(q() / c.kind.dir / "status.json"), *s) << "written back";
  }
  EXPECT_TRUE(host->event_names().empty());

  // Without a session id there is nothing to look up, so a read leaves the record as it is,
  // although the same record would not block a new start.
  write_file(q() / "design-system/status.json", R"({"status":"running"})");
  EXPECT_EQ(get_run_status(*host, design_kind())->to_json().dump(), R"({"status":"running"})");
  host->add_live("live");
  write_file(q() / "design-system/status.json", R"({"status":"running","sessionId":"live"})");
  EXPECT_EQ(get_run_status(*host, design_kind())->status, "running");
  // A registry that cannot answer must not be taken as "session gone", or a live run would be
  // settled; the read returns the error instead.
  host->registry_error = "poisoned";
  EXPECT_EQ(get_run_status(*host, design_kind()).error(), "Failed to lock PTY manager: poisoned");
}

TEST_F(ProjectSetup, DesignExtractionWithoutItsFolderStillStarts) {
  // Without the folder the status file cannot be written. That costs the run its record and gives
  // one warning, but the agent is started all the same.
  fs::remove_all(q() / "design-system");
  auto started = start_design_extraction_core(host);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(host->diagnostics().size(), 1u);
  // Only the beginning is compared, since more text follows the colon.
  EXPECT_TRUE(host->diagnostics()[0].starts_with(
      "Warning: failed to write extraction status: Failed to write extraction status.json: "));
  // No file was written, so the status reads as not started even while the agent's session is
  // live.
  EXPECT_EQ(get_run_status(*host, design_kind())->status, "not_started");
  EXPECT_EQ(host->launched()[0].launch.allowed_tools,
            (std::vector<std::string>{"Edit(.quorvel/design-system/design-system.md)",
                                      "Edit(.quorvel/design-system/design-tokens.json)"}));
  EXPECT_TRUE(host->launched()[0].launch.system_prompt.starts_with(design_instructions(repo()) + "\n\n---\n\n"));
  EXPECT_EQ(host->launched()[0].launch.prompt, design_kickoff(repo()));
}

TEST_F(ProjectSetup, SetupStartsBothAndADesignFailureOnlyWarns) {
  host->other_running = 0;
  // The profile agent is launched first and its id is the one returned; the design agent is the
  // second launch.
  auto first = start_project_setup(host);
  ASSERT_TRUE(first);
  EXPECT_EQ(host->launched().size(), 2u);
  EXPECT_EQ(host->launched()[1].launch.stage, "design-system-extraction");
  EXPECT_EQ(*first, "session-1");

  host->end_session("session-1");
  // The first profile run has to be settled, here as failed, before another may start; otherwise
  // the next call would be refused as already running.
  ASSERT_TRUE(wait_events(kProfileEvent, 2));
  auto again = start_project_setup(host);  // the design run still lives
  ASSERT_TRUE(again) << again.error();
  // The second call still succeeds with a new profile run; the refused design start shows up only
  // as a diagnostic line.
  EXPECT_EQ(host->diagnostics().back(),
            "Warning: failed to start design-system extraction in parallel: Design system extraction is already running");
}

TEST_F(ProjectSetup, TheTriggerStartsSetupOnlyForTheDefaultProfile) {
  // The trigger's outcome is read from the host, as launches and diagnostic lines, in the success
  // and failure cases alike.
  trigger_project_setup_if_needed(host);
  ASSERT_EQ(host->launched().size(), 2u);
  EXPECT_EQ(host->diagnostics(), (std::vector<std::string>{"Project setup started (session session-1)"}));
  // That run ends and its monitor settles it: until then a new start is refused as already running.
  host->end_session("session-1");
  ASSERT_TRUE(wait_events(kProfileEvent, 2));

  // A fresh host on the same repository starts with empty records, so what is checked below comes
  // from the later triggers alone.
  auto other = std::make_shared<testing::FakeSetupHost>(repo());
  write_file(q() / "project.md", kExtracted);
  trigger_project_setup_if_needed(other);
  EXPECT_TRUE(other->launched().empty());

  write_file(q() / "project.md", kDefaultProfile);
  // Only the code "unauthenticated" reaches the warning; the advice in the third field does not.
  other->auth = {false, "unauthenticated", "Please run /login"};
  trigger_project_setup_if_needed(other);
  EXPECT_EQ(other->diagnostics(), (std::vector<std::string>{
                                      "Warning: failed to start project setup: SIGNIN_UNCONFIRMED: sign-in not "
                                      "confirmed (unauthenticated)"}));
}

}  // namespace
}  // namespace quorvel::onboarding
