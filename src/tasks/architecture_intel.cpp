/*
 * Edits a task's architecture stage on disk, in task.md and in its JSON record. Both commands find
 * the task's folder, take its lock, read the record, refuse a closed task, and only then change
 * the record in memory and write it back. The reset also cuts the section out of task.md and works
 * out a revision from the record's events, which it emits with empty content once the lock is
 * released. Storing answers touches the record alone and emits nothing.
 */
#include "tasks/architecture_intel.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;

// The leading newline ties the match to the start of a line, so "### Architecture" or a mention
// within a sentence is not taken for the section.
constexpr std::string_view kHeading = "\n## Architecture";

// One more than the newest announced revision of the architecture content; 1 when none.
std::int64_t next_architecture_revision(const EventList& events) {
  std::optional<std::int64_t> highest;
  for (const nlohmann::json& e : events) {
    if (!e.is_object()) continue;
    auto type = e.find("type");
    auto stage = e.find("stage");
    auto revision = e.find("revision");
    if (type == e.end() || *type != "stage_content_updated") continue;
    if (stage == e.end() || *stage != "architecture") continue;
    if (revision == e.end()) continue;
    std::int64_t value;
    // Unsigned is tested first because is_number_integer() is true for unsigned values too; one
    // above the int64 maximum is skipped, as the cast could not hold it.
    if (revision->is_number_unsigned()) {
      const auto u = revision->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
      value = static_cast<std::int64_t>(u);
    } else if (revision->is_number_integer()) {
      value = revision->get<std::int64_t>();
    } else {
      continue;
    }
    // The greatest value counts, not the last event: revisions 3, 7, 5 give 8.
    if (!highest || value > *highest) highest = value;
  }
  if (!highest) return 1;
  // At the maximum the value stays as it is, since adding one would overflow a signed integer.
  return *highest == std::numeric_limits<std::int64_t>::max() ? *highest : *highest + 1;
}

}  // namespace

std::optional<std::string> without_architecture_section(std::string_view text) {
  const std::size_t start = text.find(kHeading);
  if (start == std::string_view::npos) return std::nullopt;
  // Deeper headings such as "### " do not end the section and go with it. In "A\n##
  // Architecture\nx\n## Plan" start is 1 and next is 19, which leaves "A\n## Plan".
  const std::size_t next = text.find("\n## ", start + kHeading.size());
  if (next != std::string_view::npos) return std::string(text.substr(0, start)) + std::string(text.substr(next));
  std::string_view before = text.substr(0, start);
  // Trailing white space only (the trimmed view shares the text's start unless it is all blank).
  std::string_view trimmed = util::trim(before);
  // Offset plus length keeps leading white space: "  ab \n" gives 2 + 2 = 4, so "  ab" stays.
  std::size_t keep = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - before.data()) + trimmed.size();
  return std::string(before.substr(0, keep)) + "\n";
}

Status reset_architecture_intel(const std::string& task_id, platform::shell::AppHandle& app, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(task_id, state));
  std::unique_lock guard(*state.task_lock(task_id));

  // The record is read before task.md changes: a record that does not read changes nothing, and
  // a closed task's architecture stays as it was closed.
  QV_TRY_ASSIGN(StateJson record, read_state_json(dir));
  QV_TRY(refuse_closed_task(task_id, record, "reset the architecture"));

  // Stays empty when task.md cannot be read or has no such section; the reset then writes the
  // record alone.
  std::optional<std::string> task_md;
  if (auto text = read_task_md(dir)) {
    if (auto changed = without_architecture_section(*text); changed && *changed != *text) task_md = std::move(changed);
  }

  const std::int64_t revision = next_architecture_revision(record.events);
  record.architecture_intel.reset();
  if (record.stage_content) {
    record.stage_content->erase("architecture");
    if (record.stage_content->empty()) record.stage_content.reset();
  }
  if (record.stages) {
    if (auto found = record.stages->find("architecture"); found != record.stages->end()) {
      StageState& s = found->second;
      s.status = StageStatus::NotStarted;
      s.approved_at.reset();
      s.started_at.reset();
      s.revision.reset();
      s.failed_reason.reset();
    }
  }
  if (record.stage_approvals) record.stage_approvals->erase("architecture");
  record.updated_at = now_timestamp();
  // Section and record go as one change: a kill between them must not leave the architecture
  // gone from task.md while the record still shows it, approved.
  QV_TRY(task_md ? write_task_files(dir, *task_md, record) : write_state_json(dir, record));
  // A failed write has already returned, so only a stored reset is announced, and listeners run
  // without this lock held.
  guard.unlock();

  (void)app.emit("mcp:stage-content-updated", nlohmann::json{{"changeSummary", "Architecture reset"},
                                                             {"content", ""},
                                                             {"revision", revision},
                                                             {"stage", "architecture"},
                                                             {"taskId", task_id}});
  return ok();
}

Status record_architecture_decisions(const std::string& task_id, const nlohmann::json& answers, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(task_id, state));
  std::lock_guard guard(*state.task_lock(task_id));

  QV_TRY_ASSIGN(StateJson record, read_state_json(dir));
  QV_TRY(refuse_closed_task(task_id, record, "record the architecture decisions"));
  // Points into the record, so answers set through it are part of what is written below.
  nlohmann::json* intel = record.architecture_intel ? &*record.architecture_intel : nullptr;
  if (!intel || !intel->is_object()) return ok();
  auto pass = intel->find("pass");
  if (pass == intel->end() || !pass->is_string() || *pass != "decisions") return ok();
  (*intel)["answers"] = answers;
  record.updated_at = now_timestamp();
  return write_state_json(dir, record);
}

}  // namespace quorvel::tasks
