/*
 * Replaces the host that the extraction code talks to with one that keeps everything in memory. A
 * test sets the public fields to choose answers and failures, runs the code under test, then reads
 * back copies of what was recorded. Launching adds a session id to the live set and `end_session`
 * takes it out, which is how a test plays an agent's exit. One mutex covers the live set and the
 * recorded lists, since a run's monitor can call in while the test is reading.
 */
#pragma once

// A stand-in for the running program under the onboarding extractions: a registry of live session
// ids, a launcher that records what it would start, events and diagnostic lines kept in order.

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "onboarding/project_setup.hpp"
#include "support/fixtures.hpp"

namespace quorvel::testing {

class FakeSetupHost : public onboarding::ProjectSetupHost {
 public:
  struct Launched {
    state::StageLaunch launch;
    std::string session_id;
  };
  struct Item {
    std::string title, brief, type;
    std::optional<std::string> area;
  };

  explicit FakeSetupHost(std::filesystem::path repo) : repo_(std::move(repo)) {}

  // --- what the test arranges ---
  std::optional<std::string> no_repo_error;
  std::optional<std::string> registry_error;           // every registry visit fails with it
  std::optional<std::string> refuse_registration;      // the registry refuses new sessions
  std::optional<std::string> launch_error;             // the launcher fails before starting
  std::uint32_t limit = 50;
  // Added to the live ids in the running count, so a test can fill the slots without inventing
  // sessions: 2 here with a limit of 2 means full.
  std::uint32_t other_running = 0;
  insight::ClaudeAuthCheck auth{true, "ok", std::nullopt};
  bool shipped = false;
  std::optional<std::string> item_error;

  // A session of the registry ends (its agent has exited).
  void end_session(const std::string& id) {
    // Nobody is notified; the code under test finds out the next time it asks `is_registered`.
    std::lock_guard lock(mu_);
    live_.erase(id);
  }
  void add_live(const std::string& id) {
    std::lock_guard lock(mu_);
    live_.insert(id);
  }

  // --- what the test reads back ---
  std::vector<Launched> launched() {
    std::lock_guard lock(mu_);
    return launched_;
  }
  std::vector<nlohmann::json> events(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : events_)
      if (n == name) out.push_back(payload);
    return out;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard lock(mu_);
    return diagnostics_;
  }
  std::vector<Item> items() {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::vector<std::string> commits() {
    std::lock_guard lock(mu_);
    return commits_;
  }

  // --- AgentHost ---
  Result<std::filesystem::path> repo() override {
    if (no_repo_error) return fail(*no_repo_error);
    return repo_;
  }
  Result<bool> is_registered(const std::string& session_id) override {
    std::lock_guard lock(mu_);
    // A failing registry gives an error, not false, so callers can tell "cannot say" from "session
    // gone".
    if (registry_error) return fail("Failed to lock PTY manager: " + *registry_error);
    return live_.contains(session_id);
  }
  Result<std::uint32_t> running_sessions() override {
    std::lock_guard lock(mu_);
    if (registry_error) return fail("Failed to lock PTY manager: " + *registry_error);
    return static_cast<std::uint32_t>(live_.size()) + other_running;
  }
  std::uint32_t session_limit() override { return limit; }
  std::optional<state::McpConfigPayload> mcp_config() override { return std::nullopt; }
  std::pair<std::optional<std::string>, std::optional<std::string>> model_and_effort(std::string_view) override {
    return {std::nullopt, std::nullopt};
  }
  Result<std::string> launch(state::StageLaunch launch,
                             const std::function<void(const std::string&)>& started) override {
    // This failure comes before anything is recorded and before `started` is called, so the caller
    // never learns a session id.
    if (launch_error) return fail(*launch_error);
    std::string id;
    {
      // The lock ends before `started` runs, because that callback may come back into the host,
      // for instance through `emit`, and the mutex is not recursive.
      std::lock_guard lock(mu_);
      // Numbered by launches so far, which only grow, so the id of an ended session is not reused:
      // the first is session-1, the next session-2.
      id = "session-" + std::to_string(launched_.size() + 1);
      launched_.push_back({launch, id});
    }
    started(id);
    // By now the launch is recorded and the caller has the id, but the session never becomes live.
    if (refuse_registration) return fail(*refuse_registration);
    add_live(id);
    return id;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // All event names share one list, so tests can check the order between different events.
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  void diagnostic(const std::string& line) override {
    std::lock_guard lock(mu_);
    diagnostics_.push_back(line);
  }

  // --- ProjectSetupHost ---
  insight::ClaudeAuthCheck probe_sign_in(const std::filesystem::path&) override { return auth; }
  bool has_ever_shipped() override { return shipped; }
  onboarding::CreateStarterItem starter_item_writer() override {
    // The writer captures `this`, so it must not outlive the host. `item_error` is looked at on
    // each call, not when the writer is handed out.
    return [this](const std::filesystem::path&, const std::string& title, const std::string& brief,
                  const std::string& type, const std::optional<std::string>& area) -> Status {
      std::lock_guard lock(mu_);
      if (item_error) return fail(*item_error);
      items_.push_back({title, brief, type, area});
      return ok();
    };
  }
  void enqueue_backlog_commit(const std::string& message) override {
    std::lock_guard lock(mu_);
    commits_.push_back(message);
  }

 private:
  std::filesystem::path repo_;
  std::mutex mu_;
  std::set<std::string> live_;
  std::vector<Launched> launched_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> diagnostics_;
  std::vector<Item> items_;
  std::vector<std::string> commits_;
};

}  // namespace quorvel::testing
