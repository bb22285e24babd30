/*
 * Decides when a completed task starts a consolidation, builds the prompt for it and keeps the
 * record of failures. The shared state is project.json: the counter, the failure list and the
 * history are all changed inside meta::update_project_json callbacks. count_completion gives the
 * decision; consolidation_runner calls the starter it is handed and stores a failure when that
 * returns an error. A stored failure stays listed until its dismissed flag is set: mark_retried
 * only flags it and yields its task id, while dismiss_after_retry and
 * dismiss_consolidation_failure hide it.
 */
#include "memory/consolidation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <thread>

#include "observability/log.hpp"
#include "memory/categories.hpp"
#include "memory/store.hpp"
#include "util/file_text.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"

namespace quorvel::memory::consolidation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "quorvel::memory";

// Drops the reason for a failed read, so callers treat a missing file and an unreadable one alike.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = util::read_text_file(path);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

std::string fenced(std::string_view language, std::string_view text) {
  return "```" + std::string(language) + "\n" + std::string(text) + "\n```";
}

// Applies `change` to the failure list (empty when absent); writes when it returns true, which
// makes the list present.
Status update_failures(const fs::path& repo,
                       const std::function<Result<bool>(std::vector<meta::ConsolidationFailure>&)>& change) {
  // Carries an error from `change` out of the callback, which can itself only answer whether to
  // write.
  Status outcome = ok();
  Status written = meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    auto list = m.consolidation_failures.value_or(std::vector<meta::ConsolidationFailure>{});
    auto changed = change(list);
    if (!changed) outcome = fail(changed.error());
    if (!changed || !*changed) return false;
    m.consolidation_failures = std::move(list);
    return true;
  });
  // Checked before `written`, so the caller gets the change's own error, such as an unknown id,
  // and not the outcome of an update that had nothing to save.
  QV_TRY(outcome);
  return written;
}

// Sets `flag` on every failure with the id; whether one had it.
bool set_on_matching(std::vector<meta::ConsolidationFailure>& list, std::string_view id,
                     bool meta::ConsolidationFailure::*flag) {
  // The loop does not stop at the first match, and a flag that was already set still counts as
  // found, so dismissing twice succeeds.
  bool found = false;
  for (auto& f : list)
    if (f.id == id) found = f.*flag = true;
  return found;
}

}  // namespace

// A "full" task starts at once and resets the counter; a "trivial" one never starts but still
// counts. Any other tier, or none, starts only when two completions are already counted: from 0,
// three such tasks give 1, 2, then a start and 0. After two trivial tasks, the next ordinary one
// starts.
TriggerDecision decide(std::optional<std::string_view> tier, std::uint32_t counter) {
  if (tier == "full") return {true, 0};
  // Trivial tasks can raise the counter without limit, so the addition saturates; wrapping to 0
  // would lose the pending start.
  if (tier == "trivial") return {false, store::saturating_add(counter, 1)};
  if (counter > 1) return {true, 0};
  // The counter is 0 or 1 here, so plain addition cannot overflow.
  return {false, counter + 1};
}

bool count_completion(const fs::path& repo, std::string_view task_id, std::optional<std::string_view> tier) {
  TriggerDecision decision;
  Status written = meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    // Decided inside the update, from the counter just read, so the stored count and the returned
    // decision come from the same value.
    decision = decide(tier, m.tasks_since_consolidation);
    m.tasks_since_consolidation = decision.counter;
    return true;
  });
  // A failed save is only logged, and the decision is still returned; the counter on disk then
  // keeps its earlier value.
  if (!written) observability::log::warn(kLogTarget, "[memory] Failed to update project.json counter: " + written.error());
  if (decision.start)
    observability::log::info(kLogTarget, "[memory] Consolidation triggered for " + std::string(task_id));
  else
    observability::log::info(kLogTarget, "[memory] Consolidation skipped for " + std::string(task_id) + " (counter: " +
                              std::to_string(decision.counter) + ")");
  return decision.start;
}

std::string system_prompt(std::string_view agent_prompt) { return "## Agent Instructions\n" + std::string(agent_prompt); }

// Sections whose source file cannot be read are left out, heading included, so the prompt can be
// built for a task with no files at all. The target, the rendered memory files and the closing
// instruction are always present.
std::string kickoff_prompt(const fs::path& repo, std::string_view task_id) {
  const fs::path quorvel = repo / ".quorvel";
  const fs::path task = quorvel / "tasks" / std::string(task_id);
  std::vector<std::string> sections;
  if (auto profile = read_text(quorvel / "project.md")) sections.push_back("## Project Profile\n" + *profile);
  sections.push_back("## Consolidation Target: " + std::string(task_id));
  if (auto body = read_text(task / "task.md")) sections.push_back("## Task Body\n" + *body);
  if (auto state = read_text(task / "state.json")) sections.push_back("## Task State (state.json)\n" + fenced("json", *state));
  // A line that is not UTF-8 must not hide every entry from the agent: it shows with U+FFFD.
  if (auto entries = util::read_file_bytes(store::entries_path(repo)))
    sections.push_back("## Memory Entries (entries.jsonl \xE2\x80\x94 authoritative)\n" +
                       fenced("jsonl", util::trim_end(util::lossy_utf8(*entries))));
  std::string files = "## Current Memory Files (rendered .md \xE2\x80\x94 reference only)\n";
  // Each title is written even when its file is missing, leaving an empty body, so the agent sees
  // all the files in table order.
  for (std::size_t i = 0; i < kMemoryFiles.size(); ++i) {
    if (i > 0) files += "\n\n";
    files += "### " + std::string(kMemoryFiles[i].title) + "\n" +
             read_text(store::memory_dir(repo) / kMemoryFiles[i].file).value_or("");
  }
  sections.push_back(std::move(files));
  if (auto m = read_text(meta::project_json_path(repo)))
    sections.push_back("## Memory Metadata (project.json)\n" + fenced("json", *m));
  // The completion tool is what records the consolidation; a review request would record nothing.
  sections.push_back(
      "Extract reusable knowledge from this completed task. Use quorvel_remember to write each memory entry. "
      "When done, call quorvel_consolidation_complete with the task id and the numbers of memories created, "
      "updated and archived, then present a consolidation report.");
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += sections[i];
  }
  return out;
}

const std::vector<std::string>& refused_builtin_tools() {
  // Never destroyed: the consolidation runner, a detached thread, can still start its session
  // while the program's statics are torn down at exit.
  static const auto& tools = *new const std::vector<std::string>{
      "Bash", "BashOutput", "KillShell", "WebFetch", "WebSearch", "Write", "Edit", "MultiEdit", "NotebookEdit", "Task"};
  return tools;
}

// Returns directory names as task ids, in whatever order the file system lists them. A missing
// tasks directory means no tasks; one that exists but cannot be opened is an error. A task whose
// state.json is unreadable or not a JSON object is skipped without failing the rest.
Result<std::vector<std::string>> tasks_awaiting_consolidation(const fs::path& repo) {
  const fs::path tasks = repo / ".quorvel" / "tasks";
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(tasks, ec)) return found;
  fs::directory_iterator it(tasks, ec);
  if (ec) return fail("Failed to read tasks directory: " + util::os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name)) continue;
    auto text = read_text(it->path() / "state.json");
    if (!text) continue;
    // With exceptions turned off, malformed text yields a discarded value, which the next line
    // filters out.
    const auto state = nlohmann::json::parse(*text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) continue;
    const auto status = state.find("status");
    const auto consolidated = state.find("consolidatedAt");
    // An absent consolidatedAt and an explicit null both mean not yet consolidated; a status that
    // is not a string simply compares unequal.
    if (status != state.end() && *status == "completed" && (consolidated == state.end() || consolidated->is_null()))
      found.push_back(name);
  }
  return found;
}

Status persist_failure(const fs::path& repo, std::string_view task_id, std::string_view error) {
  return update_failures(repo, [&](std::vector<meta::ConsolidationFailure>& list) -> Result<bool> {
    // Each failure gets a fresh ULID, so a task that fails twice has two rows that can be retried
    // or dismissed separately.
    list.push_back({util::new_ulid(), std::string(task_id), std::string(error), store::now_iso(), false, false});
    return true;
  });
}

std::vector<meta::ConsolidationFailure> get_consolidation_failures(const fs::path& repo) {
  std::vector<meta::ConsolidationFailure> shown;
  // value_or returns a list of its own, which the loop keeps alive, so moving rows out of it
  // touches nothing stored.
  for (auto& f : meta::read_project_json(repo).consolidation_failures.value_or(std::vector<meta::ConsolidationFailure>{}))
    if (!f.dismissed) shown.push_back(std::move(f));
  return shown;
}

Result<std::string> mark_retried(const fs::path& repo, std::string_view id) {
  std::string task_id;
  QV_TRY(update_failures(repo, [&](std::vector<meta::ConsolidationFailure>& list) -> Result<bool> {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.id == id; });
    // Failing here also keeps project.json from being written.
    if (it == list.end()) return fail("Consolidation failure not found: " + std::string(id));
    it->retried = true;
    // Copied out because the list belongs to the update and is gone once it returns.
    task_id = it->task_id;
    return true;
  }));
  return task_id;
}

// Unlike dismiss_consolidation_failure, an id that is no longer listed is no error here: the
// callback returns false and nothing is written.
void dismiss_after_retry(const fs::path& repo, std::string_view id) {
  (void)update_failures(repo, [&](std::vector<meta::ConsolidationFailure>& list) -> Result<bool> {
    return set_on_matching(list, id, &meta::ConsolidationFailure::dismissed);
  });
}

Status dismiss_consolidation_failure(const fs::path& repo, std::string_view id) {
  return update_failures(repo, [&](std::vector<meta::ConsolidationFailure>& list) -> Result<bool> {
    if (!set_on_matching(list, id, &meta::ConsolidationFailure::dismissed))
      return fail("Consolidation failure not found: " + std::string(id));
    return true;
  });
}

Status append_history(const fs::path& repo, const meta::ConsolidationSummary& summary) {
  return meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    m.consolidation_history.push_back(meta::summary_row(summary));
    return true;
  });
}

// The starter's success text goes to the log. On an error the failure is stored before the event
// is sent, so a page that reloads its list on the event can find the new row; if storing fails,
// the event is still sent.
void consolidation_runner(const std::function<Result<std::string>()>& start, const fs::path& repo,
                          const std::string& task_id, const EventSink& emit) {
  auto started = start();
  if (started) {
    observability::log::info(kLogTarget, "[memory] " + *started);
    return;
  }
  observability::log::warn(kLogTarget, "[memory] Consolidation failed for " + task_id + ": " + started.error());
  if (Status recorded = persist_failure(repo, task_id, started.error()); !recorded)
    observability::log::warn(kLogTarget, "[memory] failed to persist consolidation failure: " + recorded.error());
  if (emit) emit("memory:consolidation-failed", {{"taskId", task_id}, {"error", started.error()}});
}

// Blocks the calling thread until `registered` turns false, with no time limit of its own.
void consolidation_completion_monitor(const std::function<bool()>& registered, std::chrono::milliseconds interval,
                                      const EventSink& emit, const std::string& session_id, const std::string& task_id) {
  // Sleeps before the first check, so the event comes no sooner than one interval after the call.
  // With a 500 ms interval, a session gone at 1200 ms is noticed at about 1500 ms.
  do std::this_thread::sleep_for(interval);
  while (registered());
  if (emit) emit("quorvel:consolidation-finished", {{"sessionId", session_id}, {"taskId", task_id}});
}

}  // namespace quorvel::memory::consolidation
