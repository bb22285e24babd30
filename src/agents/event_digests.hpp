#pragma once

// Two digests of a task's event log for the agents' prompts: the scope amendments made while a
// stage was running (the stage prompt lists them) and the decisions recorded for the task (the
// scope prompt of a follow-up lists its parent's). Pure functions of the event list.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tasks/state_json.hpp"

namespace quorvel::agents {

// The events whose "type" is the string "scope_amended_mid_stage" (exactly), in log order; they
// point into `events`.
std::vector<const nlohmann::json*> collect_mid_stage_scope_amendments(const tasks::EventList& events);

// "- {decision}" for each event of type "decision" whose "decision" member is a string, in log
// order; the text goes in unchanged.
std::vector<std::string> render_decision_lines(const tasks::EventList& events);

}  // namespace quorvel::agents
