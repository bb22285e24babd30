#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel::agents {

// The answer of `start_stage_agent` and `start_run_terminal`: {"sessionId", "taskId"}.
struct StartStageResponse {
  std::string session_id;
  std::string task_id;
  bool operator==(const StartStageResponse&) const = default;
};

inline nlohmann::ordered_json to_json(const StartStageResponse& r) {
  nlohmann::ordered_json j;
  j["sessionId"] = r.session_id;
  j["taskId"] = r.task_id;
  return j;
}

}  // namespace quorvel::agents
