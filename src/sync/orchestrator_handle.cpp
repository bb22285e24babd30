#include "sync/orchestrator_handle.hpp"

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

}  // namespace quorvel::sync::orchestrator
