/*
 * Exercises send() against a Collector on the loopback address, which either gives a fixed answer
 * or stays silent. Each test builds a Request, calls send() and checks the result: an HTTP answer
 * is a value even with status 500, while a refused connection, an unsupported scheme, a timeout
 * and a cancellation are errors starting with "HTTP request failed: ". What the Collector recorded
 * shows what really went over the wire.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "observability/test_collector.hpp"

namespace quorvel::platform::http {
namespace {

using quorvel::testing::Collector;
using namespace std::chrono_literals;

TEST(HttpClient, PostsMethodHeadersAndBodyAndReadsTheAnswer) {
  Collector collector(Collector::Mode::Answer, 201, R"({"ok":true})");
  Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/api/7/envelope/";
  req.headers = {{"Content-Type", "application/json"}, {"X-Custom", "a b"}};
  req.body = std::string(3000, 'x');  // large enough that an "Expect" round trip would show

  auto res = send(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("x-collector"), "test");
  EXPECT_EQ(res->header("X-COLLECTOR"), "test");

  auto got = collector.received();
  // Must stop the test here, since got[0] below needs an element; a count of one also rules out a
  // repeated send.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/api/7/envelope/");
  // Sent as "X-Custom" but looked up in lower case, as is "expect" below.
  EXPECT_EQ(got[0].headers["x-custom"], "a b");
  EXPECT_EQ(got[0].headers.count("expect"), 0u);
  EXPECT_EQ(got[0].body, req.body);
}

TEST(HttpClient, ErrorStatusIsAResponseNotAFailure) {
  Collector collector(Collector::Mode::Answer, 500, "down");
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/";
  auto res = send(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 500);
  // No method was set above, so this pins GET as the default.
  EXPECT_EQ(collector.received().at(0).method, "GET");
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(quorvel::testing::closed_port()) + "/";
  auto res = send(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().starts_with("HTTP request failed: ")) << res.error();
}

TEST(HttpClient, OtherSchemesAreRefused) {
  Request req;
  req.url = "file:///etc/passwd";
  auto res = send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "HTTP request failed: unsupported URL scheme");
}

TEST(HttpClient, SilentServerEndsAtTheTimeout) {
  Collector collector(Collector::Mode::Silent);
  Request req;
  req.method = "POST";
  req.body = "x";
  req.url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/";
  req.timeout = 200ms;
  auto res = send(req);  // without the bound this would never return
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().starts_with("HTTP request failed: ")) << res.error();
}

TEST(HttpClient, CancellationAbandonsAWaitingRequest) {
  Collector collector(Collector::Mode::Silent);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/";
  // Far beyond the canceller's 10s wait, so the timeout cannot be what ends the request.
  req.timeout = std::chrono::hours(1);
  req.cancel = cancel;
  std::thread canceller([&] {
    collector.wait_for(1, 10s);  // the request is on the wire
    cancel->store(true);
  });
  auto res = send(req);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
  // std::thread calls std::terminate.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "HTTP request failed: cancelled");
}

}  // namespace
}  // namespace quorvel::platform::http
