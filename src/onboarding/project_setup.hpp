#pragma once

// Project setup: the project-profile extraction (with the sign-in check first, and starter items
// and worktree assets once it completes) and the design-system extraction beside it. Started by
// initialising a project whose profile is still the generated default, and by the builder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insight/claude_cli.hpp"
#include "onboarding/extraction_run.hpp"
#include "onboarding/starter_tasks.hpp"

namespace quorvel::onboarding {

// What the profile extraction needs beyond the agent host.
class ProjectSetupHost : public AgentHost {
 public:
  // The agent CLI's sign-in probe, run in the repository before the agent starts.
  virtual insight::ClaudeAuthCheck probe_sign_in(const std::filesystem::path& repo) = 0;
  // Whether the builder has ever shipped a task (then no starter items are made).
  virtual bool has_ever_shipped() = 0;
  virtual CreateStarterItem starter_item_writer() = 0;
  // Queues the artifact commit of `.quorvel/backlog` with this message.
  virtual void enqueue_backlog_commit(const std::string& message) = 0;
};

// The profile extractor's instructions, with the repository and the detected local files.
std::string profile_instructions(const std::filesystem::path& repo, const std::vector<std::string>& detected);
std::string profile_kickoff(const std::filesystem::path& repo);
std::string design_instructions(const std::filesystem::path& repo);
std::string design_kickoff(const std::filesystem::path& repo);

// Errors: the repository's, "Project setup is already running", "Failed to lock PTY manager: {}",
// "SIGNIN_UNCONFIRMED: sign-in not confirmed ({reason})" (the status then "failed" with
// "signin_unconfirmed:{reason}"), "All agent slots busy ({}/{}). Retry later.", the launcher's and
// the registry's. The new session's id.
Result<std::string> start_profile_extraction_core(const std::shared_ptr<ProjectSetupHost>& host);

// Errors: the repository's, "Design system extraction is already running", "Failed to lock PTY
// manager: {}", "All agent slots busy ({}/{}). Retry later.", the launcher's and the registry's.
Result<std::string> start_design_extraction_core(const std::shared_ptr<AgentHost>& host);

// The design-system extraction beside a started profile extraction; its failure only warns.
void fan_out_design_extraction(const std::shared_ptr<AgentHost>& host);

// The builder's "set up this project": the profile extraction, then the design-system one.
Result<std::string> start_project_setup(const std::shared_ptr<ProjectSetupHost>& host);

// After initialising: starts project setup while the profile is still the generated default.
void trigger_project_setup_if_needed(const std::shared_ptr<ProjectSetupHost>& host);

// The profile run's status for the page: get_run_status's, and a run it settles as completed
// hands on what it left (after_profile_completed) before the settled status is written.
Result<ExtractionStatus> get_profile_extraction_status(ProjectSetupHost& host);

// What a completed profile run hands on: starter items (committed and announced when any were
// made) and the configuration's worktree assets.
void after_profile_completed(ProjectSetupHost& host, const std::filesystem::path& quorvel_dir);

}  // namespace quorvel::onboarding
