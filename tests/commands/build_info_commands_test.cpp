/*
 * Sends the build-info and frontend-error commands through the real command table and checks their
 * answers and what error reporting makes of them. The reporting scope lives outside the fixture,
 * so it is cleared around each test to keep breadcrumbs from carrying over. One test points a
 * reporting client at a collector and reads back the event it receives. Two others set up no
 * client and look at the breadcrumbs in the scope directly.
 */
#include "commands/build_info.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "commands/registry.hpp"
#include "observability/sentry.hpp"
#include "observability/test_collector.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Collector;

class BuildInfoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", "/srv/builder-home", 1);
    // Has to follow the change of HOME, so that the marker is refreshed against the new value.
    observability::sentry::refresh_home_marker();
    observability::sentry::clear_scope();
  }
  void TearDown() override { observability::sentry::clear_scope(); }

  // For commands that answer before dispatch returns: the callback writes to a local variable,
  // which is gone afterwards. If no answer came, the caller gets an error in its place instead of
  // an empty optional.
  Answer call(std::string_view name, const nlohmann::json& body) {
    std::optional<Answer> answer;
    bool found = dispatch(command_table(), name, &body, Context{app_, app_->state()},
                          [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(found) << name;
    EXPECT_TRUE(answer) << name << " answers synchronously";
    return answer ? *answer : Answer(std::unexpected(std::string("no answer")));
  }

  std::shared_ptr<platform::shell::headless::HeadlessApp> app_ = platform::shell::headless::HeadlessApp::create();
};

TEST_F(BuildInfoCommands, BuildInfoAnswersVersionTimestampAndEnvironmentInOrder) {
  auto answer = call("get_build_info", nlohmann::json::object());
  ASSERT_TRUE(answer) << answer.error();
  // Compares the raw text because key order matters here. The 22 characters end just inside the
  // second key, before the timestamp that changes with the build.
  EXPECT_EQ(answer->dump().substr(0, 22), R"({"version":"0.9.2","bu)");
  EXPECT_EQ((*answer)["environment"], "production");
  std::string ts = (*answer)["buildTimestamp"];
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << ts;
}

TEST_F(BuildInfoCommands, FrontendErrorIsSentWithoutASuspectStack) {
  Collector collector;
  observability::sentry::ClientOptions o = observability::sentry::build_client_options();
  o.dsn = observability::sentry::parse_dsn(collector.dsn());
  // Declared after the collector and so destroyed before it, which keeps the endpoint there for as
  // long as the client lives.
  auto guard = observability::sentry::init(std::move(o));

  auto answer = call("report_frontend_error", {{"errorType", "TypeError"},
                                               {"message", "x is undefined"},
                                               {"stack", std::string(2000, 's')},
                                               {"componentStack", "at TaskList"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  // The command's answer does not show that the event has arrived, so the test waits for it.
  auto got = collector.wait_for(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  auto ev = quorvel::testing::parse_envelope(got[0].body).payload;
  EXPECT_EQ(ev["level"], "error");
  EXPECT_EQ(ev["exception"]["values"][0]["type"], "TypeError");
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "x is undefined");
  // Compares the whole object, so the 2000-character stack would fail the test if it were sent
  // under any key.
  EXPECT_EQ(ev["extra"], (nlohmann::json{{"component_stack", "at TaskList"}}));
  EXPECT_FALSE(ev.contains("server_name"));
  EXPECT_FALSE(ev.contains("debug_meta"));
  const auto& crumbs = ev["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]["category"], "frontend.error");
  EXPECT_EQ(crumbs[0]["message"], "TypeError: x is undefined");
}

TEST_F(BuildInfoCommands, FrontendErrorWithoutEndpointStillLeavesTheBreadcrumb) {
  auto answer = call("report_frontend_error", {{"errorType", "Error"}, {"message", "boom"}});
  ASSERT_TRUE(answer) << answer.error();
  auto crumbs = observability::sentry::current_breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].message, "Error: boom");
}

TEST_F(BuildInfoCommands, FrontendErrorArgumentsAreChecked) {
  auto missing = call("report_frontend_error", {{"message", "boom"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `errorType` for command `report_frontend_error`: command report_frontend_error missing "
            "required key errorType");
  // The stack may be left out, as the test above does, but a value of the wrong type is refused.
  auto wrong = call("report_frontend_error", {{"errorType", "E"}, {"message", "m"}, {"stack", 3}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `stack` for command `report_frontend_error`: ")) << wrong.error();
  // Neither refused call left a breadcrumb, so arguments are checked before anything is recorded.
  EXPECT_TRUE(observability::sentry::current_breadcrumbs().empty());
}

}  // namespace
}  // namespace quorvel::commands
