#pragma once

// Answers given before they are asked: the page's first commands, called without arguments, run
// as the page is served and travel with its HTML, so the first frame needs no round trip.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {

// The argument-free commands the start screens ask first.
const std::vector<std::string_view>& startup_commands();

// The answers of those `names` that run on the calling thread, keyed by name. A command that is
// missing, runs elsewhere or fails is left out: the page then asks for it as usual.
nlohmann::json answers_ahead(const CommandTable& table, const std::vector<std::string_view>& names, Context context);

}  // namespace quorvel::commands
