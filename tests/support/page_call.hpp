#pragma once

// Calls a command the way the page does and returns its answer: a synchronous command answers on
// the calling thread, the others once their task has run (waited for, up to a minute).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "platform/shell/headless/headless_app.hpp"

namespace quorvel::testing {

inline commands::Answer page_call(const std::shared_ptr<platform::shell::headless::HeadlessApp>& app, const std::string& name,
                                  const nlohmann::json& args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  auto answered = promise->get_future();
  const bool found = commands::dispatch(commands::command_table(), name, &args, commands::Context{app, app->state()},
                                        [promise](commands::Answer a) { promise->set_value(std::move(a)); });
  EXPECT_TRUE(found) << name;
  if (!found || answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": no answer";
    return commands::Answer(std::unexpected(std::string("no answer")));
  }
  return answered.get();
}

}  // namespace quorvel::testing
