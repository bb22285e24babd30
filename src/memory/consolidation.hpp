#pragma once

// Consolidation: after completed tasks, an agent session distils what they taught into project
// memory. This is the part that knows no session registry: when a completion starts one, the
// agent's kick-off prompt, which tasks wait for one, the failures of starts the builder can retry
// or dismiss, the history row of a finished one, and the bodies of the two threads around a
// session (the runner that starts it, the monitor that reports its end).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/events.hpp"
#include "memory/meta.hpp"
#include "util/result.hpp"

namespace quorvel::memory::consolidation {

inline constexpr std::string_view kAgentPrompt = "memory-consolidator";
inline constexpr std::string_view kSessionLabel = "consolidation";

struct TriggerDecision {
  bool start = false;
  std::uint32_t counter = 0;  // tasks_since_consolidation after this completion
};

// "full" always starts (counter 0); "trivial" never does (counter + 1); any other tier or none
// starts once the counter is above 1 (every third completion), else counts.
TriggerDecision decide(std::optional<std::string_view> tier, std::uint32_t counter);

// Counts one completed task in `project.json` and says whether a consolidation starts, logging
// "[memory] Consolidation triggered for {}" or "[memory] Consolidation skipped for {} (counter: {})".
// A failed write is logged ("[memory] Failed to update project.json counter: {}") and the
// decision stands.
bool count_completion(const std::filesystem::path& repo, std::string_view task_id, std::optional<std::string_view> tier);

// "## Agent Instructions", a line feed and the built-in prompt's whole text.
std::string system_prompt(std::string_view agent_prompt);

// The agent's first message: the project profile, the target, the task's files, the memory
// entries, the rendered files, the metadata (each only when readable, the rendered files always)
// and what to do, ending with the completion tool that records the consolidation.
std::string kickoff_prompt(const std::filesystem::path& repo, std::string_view task_id);

// Tools the consolidation agent is refused: it reads the project and writes memory through the
// program's tools only. Its prompt carries task text that may come from outside trackers, so it
// gets no shell, no web access and no file writing.
const std::vector<std::string>& refused_builtin_tools();

// Task folders, in listing order, whose `state.json` says "completed" with no consolidatedAt.
// Error: "Failed to read tasks directory: {}".
Result<std::vector<std::string>> tasks_awaiting_consolidation(const std::filesystem::path& repo);

// --- Failed starts --------------------------------------------------------------------------
// Appends a failure (new id, retried and dismissed false). Error: the metadata's write error.
Status persist_failure(const std::filesystem::path& repo, std::string_view task_id, std::string_view error);
// The failures not dismissed, in recorded order.
std::vector<meta::ConsolidationFailure> get_consolidation_failures(const std::filesystem::path& repo);
// Marks the first failure with the id retried; its task id. Errors: "Consolidation failure not
// found: {}", the write error.
Result<std::string> mark_retried(const std::filesystem::path& repo, std::string_view id);
// After a retry started a session: every failure with the id is dismissed (a write error is ignored).
void dismiss_after_retry(const std::filesystem::path& repo, std::string_view id);
// Errors: "Consolidation failure not found: {}", the write error.
Status dismiss_consolidation_failure(const std::filesystem::path& repo, std::string_view id);

// Appends a finished consolidation's row to the history.
Status append_history(const std::filesystem::path& repo, const meta::ConsolidationSummary& summary);

// --- The two threads' bodies ----------------------------------------------------------------
// Runs `start`; on failure logs it, records it and sends "memory:consolidation-failed"
// {taskId, error} (also when recording failed).
void consolidation_runner(const std::function<Result<std::string>()>& start, const std::filesystem::path& repo,
                          const std::string& task_id, const EventSink& emit);

// Every `interval` asks whether the session is still registered; once it is not, sends
// "quorvel:consolidation-finished" {sessionId, taskId}. `registered` answers true when it cannot
// tell (a poisoned registry lock).
void consolidation_completion_monitor(const std::function<bool()>& registered, std::chrono::milliseconds interval,
                                      const EventSink& emit, const std::string& session_id, const std::string& task_id);

}  // namespace quorvel::memory::consolidation
