/*
 * Each digest is one forward pass over the log that skips events of another type or shape, so a
 * malformed entry costs only itself.
 */
#include "agents/event_digests.hpp"

namespace quorvel::agents {

namespace {

// Checks the shape before get_ref, which throws on a non-string, so an event without a string type
// simply doesn't match.
bool has_type(const nlohmann::json& event, std::string_view type) {
  if (!event.is_object()) return false;
  auto found = event.find("type");
  return found != event.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

}  // namespace

// The pointers hold only while the caller keeps the list alive and unchanged.
std::vector<const nlohmann::json*> collect_mid_stage_scope_amendments(const tasks::EventList& events) {
  std::vector<const nlohmann::json*> out;
  for (const auto& event : events)
    if (has_type(event, "scope_amended_mid_stage")) out.push_back(&event);
  return out;
}

std::vector<std::string> render_decision_lines(const tasks::EventList& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (!has_type(event, "decision")) continue;
    auto decision = event.find("decision");
    if (decision != event.end() && decision->is_string()) out.push_back("- " + decision->get<std::string>());
  }
  return out;
}

}  // namespace quorvel::agents
