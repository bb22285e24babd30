#pragma once

// Calls a command the way the page does, on the calling thread, and returns its answer.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"

namespace quorvel::testing {

inline commands::Answer page_call(const std::shared_ptr<platform::shell::headless::HeadlessApp>& app, const std::string& name,
                                  const nlohmann::json& args = nlohmann::json::object()) {
  std::optional<commands::Answer> answer;
  const bool found = commands::dispatch(commands::command_table(), name, &args, commands::Context{app, app->state()},
                                        [&](commands::Answer a) { answer = std::move(a); });
  EXPECT_TRUE(found) << name;
  EXPECT_TRUE(answer) << name;
  return answer ? *answer : commands::Answer(std::unexpected(std::string("no answer")));
}

}  // namespace quorvel::testing
