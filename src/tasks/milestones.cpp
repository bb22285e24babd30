/*
 * Gathers what the completion milestone needs and tracks the event when telemetry returns
 * properties for it. The cached identity's e-mail is optional, and the count of team-linked tasks
 * goes along as a callback, so the task files are scanned only if the callee asks for the number.
 */
#include "tasks/milestones.hpp"

#include <algorithm>
#include <system_error>

#include "identity/identity.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_file.hpp"
#include "telemetry/plg.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

namespace {

bool team_tracker(const std::string& system) {
  const std::string lower = util::lower_ascii(system);
  return lower == "jira" || lower == "linear";
}

}  // namespace

unsigned count_team_linked_tasks(const fs::path& tasks_dir) {
  unsigned count = 0;
  std::error_code ec;
  // A missing or unlistable directory gives 0. A failed check of one entry does not end the loop,
  // because the increment sets `ec` anew.
  for (fs::directory_iterator it(tasks_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    auto text = util::read_text_file(it->path() / "task.md");
    if (!text) continue;
    auto parsed = parse_task_file(*text);
    if (!parsed) continue;
    const auto& linked = parsed->frontmatter.quorvel.linked_issues;
    // Counts tasks, not links: three Jira links in one task add 1.
    if (linked && std::any_of(linked->begin(), linked->end(), [](const LinkedIssue& i) { return team_tracker(i.system); }))
      ++count;
  }
  return count;
}

void try_emit_aha_moment(state::AppState& state, const std::string& task_id) {
  auto home = state::quorvel_home_from_state(state);
  if (!home) return;
  telemetry::plg::AudienceClues clues;
  if (auto path = identity::default_identity_path())
    if (auto cached = identity::read_cached_identity(*path)) clues.email = cached->email;
  clues.team_linked_tasks = [&state]() -> unsigned {
    auto tasks_dir = state.get_tasks_path();
    return tasks_dir ? count_team_linked_tasks(*tasks_dir) : 0;
  };
  if (auto props = telemetry::plg::maybe_emit_aha_moment(*home, task_id, util::now(), clues))
    state::track_from_state(state, "plg.aha_moment", *props);
}

}  // namespace quorvel::tasks
