#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "identity/identity.hpp"
#include "identity/sentry_user.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "observability/test_collector.hpp"
#include "observability/tracing_init.hpp"

namespace quorvel::observability::sentry {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Collector;
using quorvel::testing::parse_envelope;

constexpr auto kWait = 10s;  // generous bound for deliveries that should happen at once

struct DsnCase {
  const char* text;
  const char* envelope_url;  // nullptr: not a DSN
};

TEST(CrashReportEndpoint, DsnParsing) {
  const DsnCase cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/42",
       "https://o1.ingest.example.com/api/42/envelope/"},
      {"http://0123456789abcdef0123456789abcdef@127.0.0.1:9000/sub/path/7",
       "http://127.0.0.1:9000/sub/path/api/7/envelope/"},
      {"https://0123456789abcdef0123456789abcdef:secret@host.example/3", "https://host.example/api/3/envelope/"},
      {"https://0123456789ABCDEF0123456789abcdef@host/42", nullptr},  // upper-case key
      {"https://0123456789abcdef0123456789abcde@host/42", nullptr},   // 31 digits
      {"https://0123456789abcdef0123456789abcdef@host/abc", nullptr},
      {"https://0123456789abcdef0123456789abcdef@host/", nullptr},
      {"https://0123456789abcdef0123456789abcdef@host", nullptr},
      {"ftp://0123456789abcdef0123456789abcdef@host/42", nullptr},
      {"https://host/42", nullptr},
      {"https://0123456789abcdef0123456789abcdef@host:port/42", nullptr},
      {"https://0123456789abcdef0123456789abcdef@host/42?x=1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    if (!c.envelope_url) {
      EXPECT_FALSE(dsn) << c.text;
      continue;
    }
    ASSERT_TRUE(dsn) << c.text;
    EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
    EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
  }
}

TEST(CrashReportEndpoint, OptionsComeFromTheEnvironment) {
  ::setenv("QUORVEL_CRASH_REPORT_DSN", "https://0123456789abcdef0123456789abcdef@host.example/42", 1);
  ClientOptions o = build_client_options();
  ASSERT_TRUE(o.dsn);
  EXPECT_EQ(o.dsn->host, "host.example");
  EXPECT_EQ(o.release, "0.9.2");
  EXPECT_EQ(o.environment, "production");
  EXPECT_EQ(o.sample_rate, 1.0);
  EXPECT_EQ(o.traces_sample_rate, 0.1);
  ASSERT_TRUE(o.before_send);
  Event e;
  e.server_name = "host";
  EXPECT_FALSE(o.before_send(e).server_name);

  for (const char* none : {"", "not a dsn"}) {
    ::setenv("QUORVEL_CRASH_REPORT_DSN", none, 1);
    EXPECT_FALSE(build_client_options().dsn) << none;
  }
  ::unsetenv("QUORVEL_CRASH_REPORT_DSN");
  EXPECT_FALSE(build_client_options().dsn);
}

class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", "/srv/builder-home", 1);
    refresh_home_marker();
    clear_scope();
  }
  void TearDown() override { clear_scope(); }

  ClientGuard start(const Collector& collector, std::function<void(ClientOptions&)> adjust = {}) {
    ClientOptions o = build_client_options();
    o.dsn = parse_dsn(collector.dsn());
    if (adjust) adjust(o);
    return init(std::move(o));
  }

  static nlohmann::json only_event(Collector& collector) {
    auto got = collector.wait_for(1, kWait);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return nlohmann::json::object();
    auto item = parse_envelope(got[0].body);
    return item.payload;
  }
};

TEST_F(CrashReports, ReportErrorArrivesScrubbedWithoutEmail) {
  Collector collector;
  auto guard = start(collector);
  identity::BuilderIdentity id;
  id.source = identity::IdentitySource::GitConfig;
  id.login = "Alice";
  id.email = "alice@example.com";
  id.display_name = "Alice";
  set_user(identity::sentry_user_from_identity(id));
  User with_email = *current_user();
  with_email.email = "alice@example.com";  // even a user set by hand goes out without it
  set_user(with_email);
  record_breadcrumb("project", "open_project: repo");
  report_error("tasks.sync_retry.write_state", "Failed to write /home/alice/repo/state.json");
  report_error("pty.agent_exited.write_state", "disk full");

  auto got = collector.wait_for(2, kWait);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/api/42/envelope/");
  EXPECT_EQ(got[0].headers["content-type"], "application/x-sentry-envelope");
  EXPECT_NE(got[0].headers["x-sentry-auth"].find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_NE(got[0].headers["x-sentry-auth"].find("sentry_version=7"), std::string::npos);

  auto item = parse_envelope(got[0].body);
  EXPECT_EQ(item.type, "event");
  const auto& ev = item.payload;
  EXPECT_EQ(item.header["event_id"], ev["event_id"]);
  EXPECT_EQ(ev["level"], "error");
  EXPECT_EQ(ev["message"]["formatted"], "[tasks.sync_retry.write_state] reported error");
  EXPECT_EQ(ev["tags"]["category"], "tasks.sync_retry.write_state");
  EXPECT_FALSE(ev.contains("extra") && ev["extra"].contains("error"));  // PII-shaped: dropped
  EXPECT_FALSE(ev.contains("server_name"));
  EXPECT_FALSE(ev.contains("debug_meta"));
  EXPECT_EQ(ev["release"], "0.9.2");
  EXPECT_EQ(ev["environment"], "production");
  EXPECT_EQ(ev["user"], (nlohmann::json{{"id", "git-config:Alice"}, {"username", "Alice"}}));
  EXPECT_EQ(ev["contexts"]["os"]["name"], "linux");
  ASSERT_EQ(ev["breadcrumbs"]["values"].size(), 1u);
  EXPECT_EQ(ev["breadcrumbs"]["values"][0]["category"], "project");
  EXPECT_EQ(ev["breadcrumbs"]["values"][0]["message"], "open_project: repo");
  EXPECT_EQ(got[0].body.find("alice@example.com"), std::string::npos);

  auto second = parse_envelope(got[1].body).payload;
  EXPECT_EQ(second["extra"]["error"], "disk full");
}

TEST_F(CrashReports, AgentBlockerTagsStayOnItsOwnEvent) {
  Collector collector;
  auto guard = start(collector);
  capture_agent_blocker("T-1", "design", 2, "Cannot reach the database", std::string(" \n\t "));
  capture_agent_blocker("T-1", "design", 3, "Tests fail", std::string("  flaky runner\n"));
  report_error("agent.stage_started.write_state", "x");

  auto got = collector.wait_for(3, kWait);
  ASSERT_EQ(got.size(), 3u);
  auto first = parse_envelope(got[0].body).payload;
  EXPECT_EQ(first["message"]["formatted"], "[agent blocker] Cannot reach the database");
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["tags"], (nlohmann::json{{"source", "agent"}, {"task_id", "T-1"}, {"stage", "design"}, {"phase", "2"}}));
  auto second = parse_envelope(got[1].body).payload;
  EXPECT_EQ(second["message"]["formatted"], "[agent blocker] Tests fail\n\nflaky runner");
  auto third = parse_envelope(got[2].body).payload;
  EXPECT_EQ(third["tags"], (nlohmann::json{{"category", "agent.stage_started.write_state"}}));
}

TEST_F(CrashReports, ErrorRecordBecomesAnExceptionAndWarningsBreadcrumbs) {
  Collector collector;
  auto guard = start(collector);
  observability::log::Pipeline p;
  p.writer = [](std::string_view) {};
  p.layers = {std::make_shared<observability::tracing_init::ScrubbingLayer>(), std::make_shared<observability::tracing_init::CrashReportLayer>()};
  observability::log::emit(p, observability::log::Level::Warn, "quorvel::tasks", "Failed to add to recent projects", {{"error", "locked"}});
  observability::log::emit(p, observability::log::Level::Debug, "quorvel::tasks", "not sent", {});
  observability::log::emit(p, observability::log::Level::Error, "quorvel::tasks", "Failed to write state",
            {{"error", "disk full"}, {"path", "/home/alice/x"}});

  auto ev = only_event(collector);
  EXPECT_EQ(ev["level"], "error");
  EXPECT_EQ(ev["exception"]["values"][0]["type"], "quorvel::tasks");
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "Failed to write state");
  EXPECT_EQ(ev["extra"], (nlohmann::json{{"error", "disk full"}}));
  const auto& crumbs = ev["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["category"], "quorvel::tasks");
  EXPECT_EQ(crumbs[0]["level"], "warning");
  EXPECT_EQ(crumbs[0]["data"]["error"], "locked");
  EXPECT_EQ(crumbs[1]["category"], "tracing.scrubbed");
}

TEST_F(CrashReports, TransactionIsSentWithItsChildSpans) {
  Collector collector;
  auto guard = start(collector, [](ClientOptions& o) { o.traces_sample_rate = 0.0; });  // start txns: always
  {
    auto txn = observability::tracing_init::start_transaction("repo.open", "project");
    observability::tracing_init::CrashReportLayer layer;
    observability::log::Fields fields{{"stage", "design"}};
    auto span = layer.on_span_enter({observability::log::Level::Info, "quorvel::pty", "stage.spawn", fields});
    auto ignored = layer.on_span_enter({observability::log::Level::Debug, "quorvel::pty", "too.detailed", fields});
    auto foreign = layer.on_span_enter({observability::log::Level::Info, "hyper", "library.span", fields});
    EXPECT_FALSE(ignored);
    EXPECT_FALSE(foreign);
    span.reset();
  }
  auto got = collector.wait_for(1, kWait);
  ASSERT_EQ(got.size(), 1u);
  auto item = parse_envelope(got[0].body);
  EXPECT_EQ(item.type, "transaction");
  EXPECT_EQ(item.payload["type"], "transaction");
  EXPECT_EQ(item.payload["transaction"], "repo.open");
  EXPECT_EQ(item.payload["contexts"]["trace"]["op"], "project");
  ASSERT_EQ(item.payload["spans"].size(), 1u);
  EXPECT_EQ(item.payload["spans"][0]["op"], "stage.spawn");
  EXPECT_EQ(item.payload["spans"][0]["data"]["stage"], "design");
  EXPECT_EQ(item.payload["spans"][0]["parent_span_id"], item.payload["contexts"]["trace"]["span_id"]);
  EXPECT_FALSE(current_transaction());
}

TEST_F(CrashReports, SpanWithoutTransactionIsSampledAtTheTracesRate) {
  for (double rate : {0.0, 1.0}) {
    Collector collector;
    auto guard = start(collector, [rate](ClientOptions& o) { o.traces_sample_rate = rate; });
    observability::tracing_init::CrashReportLayer layer;
    observability::log::Fields none;
    auto span = layer.on_span_enter({observability::log::Level::Info, "quorvel::project", "repo.open", none});
    span.reset();
    report_error("marker", "x");  // delivered after any transaction: the queue keeps order
    auto got = collector.wait_for(rate > 0 ? 2 : 1, kWait);
    ASSERT_EQ(got.size(), rate > 0 ? 2u : 1u) << rate;
    EXPECT_EQ(parse_envelope(got.back().body).type, "event");
    if (rate > 0) {
      EXPECT_EQ(parse_envelope(got[0].body).payload["transaction"], "repo.open");
    }
  }
}

TEST_F(CrashReports, WithoutAValidEndpointNothingIsSent) {
  Collector collector;
  auto guard = start(collector, [&](ClientOptions& o) { o.dsn = parse_dsn("http://nokey@127.0.0.1:1/1"); });
  EXPECT_FALSE(is_enabled());
  report_error("tasks.sync_retry.write_state", "x");
  { auto txn = observability::tracing_init::start_transaction("app.startup", "app.lifecycle"); }
  guard = ClientGuard();
  EXPECT_TRUE(collector.received().empty());
  // Breadcrumbs still gather, for when an endpoint exists.
  record_breadcrumb("project", "open_project: repo");
  EXPECT_EQ(current_breadcrumbs().size(), 1u);
}

TEST_F(CrashReports, BreadcrumbBufferKeepsTheNewest) {
  Collector collector;
  auto guard = start(collector);
  for (int i = 0; i < 150; ++i) record_breadcrumb("n", std::to_string(i));
  auto crumbs = current_breadcrumbs();
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().message, "50");
  EXPECT_EQ(crumbs.back().message, "149");
}

template <class F>
std::chrono::milliseconds time_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST_F(CrashReports, CollectorDownNeitherBlocksNorDelaysShutdown) {
  ClientOptions o = build_client_options();
  o.dsn = parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                    std::to_string(quorvel::testing::closed_port()) + "/42");
  o.shutdown_timeout = 300ms;
  auto guard = std::make_unique<ClientGuard>(init(std::move(o)));
  EXPECT_LT(time_of([] {
              for (int i = 0; i < 20; ++i) report_error("tasks.sync_retry.write_state", "x");
            }),
            2s);
  EXPECT_LT(time_of([&] { guard.reset(); }), 3s);
}

TEST_F(CrashReports, HangingCollectorIsCutOffAtShutdown) {
  Collector collector(Collector::Mode::Silent);
  auto guard = std::make_unique<ClientGuard>(start(collector, [](ClientOptions& o) {
    o.request_timeout = std::chrono::hours(1);  // only the shutdown bound can end the wait
    o.shutdown_timeout = 200ms;
  }));
  EXPECT_LT(time_of([] { report_error("a", "x"); }), 2s);
  ASSERT_EQ(collector.wait_for(1, kWait).size(), 1u);  // the request hangs on the wire
  EXPECT_LT(time_of([] {
              for (int i = 0; i < 20; ++i) report_error("b", "x");
            }),
            2s);
  EXPECT_FALSE(guard->flush(50ms));
  EXPECT_LT(time_of([&] { guard.reset(); }), 5s);
}

TEST_F(CrashReports, FullQueueDropsNewReports) {
  Collector collector(Collector::Mode::Silent);
  auto guard = start(collector, [](ClientOptions& o) {
    o.queue_capacity = 2;
    o.request_timeout = 60s;  // the first request stays in flight until the collector answers it
  });
  report_error("first", "x");
  ASSERT_EQ(collector.wait_for(1, kWait).size(), 1u);  // in flight: the queue is empty again
  for (int i = 0; i < 10; ++i) report_error("more", std::to_string(i));
  collector.answer_held();
  EXPECT_TRUE(guard.flush(kWait));
  auto got = collector.received();
  ASSERT_EQ(got.size(), 3u);  // the one in flight and the two that fitted
  EXPECT_EQ(parse_envelope(got[1].body).payload["extra"]["error"], "0");
  EXPECT_EQ(parse_envelope(got[2].body).payload["extra"]["error"], "1");
}

TEST_F(CrashReports, UnhandledExceptionIsReportedBeforeTheProcessEnds) {
  // A forked child (not a re-executed one) reaches this process's collector.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  Collector collector;
  // fork() copies only this thread: let the collector's thread settle into accept(), holding no
  // allocator or stdio lock, so the child cannot inherit a lock nobody will release.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_DEATH(
      {
        auto guard = start(collector);
        std::thread([] { throw std::runtime_error("worker gave up"); }).join();
      },
      "worker gave up");
  GTEST_FLAG_SET(death_test_style, style);
  auto got = collector.wait_for(1, kWait);
  ASSERT_EQ(got.size(), 1u);
  auto ev = parse_envelope(got[0].body).payload;
  EXPECT_EQ(ev["level"], "fatal");
  EXPECT_EQ(ev["exception"]["values"][0]["type"], "std::runtime_error");
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "worker gave up");
  EXPECT_FALSE(ev["exception"]["values"][0]["stacktrace"]["frames"].empty());
  EXPECT_FALSE(ev.contains("server_name"));
}

}  // namespace
}  // namespace quorvel::observability::sentry
