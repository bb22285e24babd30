#pragma once

// The architect's structured result in two passes: "decisions" (the questions the builder must
// settle) and "full" (summary, scorecard, diagram, phases). The payload is rendered to the
// "## Architecture" section's Markdown and stored whole as `architectureIntel`.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::mcp::tools::content {

// The section body: the "decisions" form for pass "decisions", the "full" form otherwise.
std::string render_architecture_markdown(std::string_view pass, const nlohmann::json& payload);

// The payload as sent, with `pass` set and each scorecard tile's `count` set to its number of items.
nlohmann::json architecture_intel_stored_value(std::string_view pass, const nlohmann::json& payload);

}  // namespace quorvel::mcp::tools::content
