/*
 * Passes changed paths to whichever sync sits in the slot, holding the slot's lock across the
 * send, and gives each scope the name used in commit subjects and log lines.
 */
#include "sync/orchestrator_handle.hpp"

#include "observability/log.hpp"

namespace quorvel::sync::orchestrator {

std::string ArtifactScope::label() const {
  switch (kind) {
    case Kind::Backlog: return "backlog";
    case Kind::Task: return "task " + task_id;
    case Kind::Scaffold: return "scaffold";
    case Kind::Mixed: return "mixed";
  }
  return "mixed";
}

void enqueue_artifact_commit(OrchestratorSlot& slot, const ArtifactScope& scope, std::string_view message,
                             std::vector<std::string> paths) {
  auto access = slot.lock();
  // A poisoned slot counts as an empty one: the paths are left unqueued.
  if (access.poisoned() || !*access) return;
  if (auto sent = (*access)->enqueue_artifact_commit(scope, std::string(message), std::move(paths)); !sent)
    observability::log::warn("quorvel::sync", "artifact commit not queued", {{"scope", scope.label()}, {"error", sent.error()}});
}

}  // namespace quorvel::sync::orchestrator
