/*
 * Runs the server on a loopback port inside a headless app and talks to it over sockets. A client
 * opens an event stream, learns from its first event where to post, and sends JSON-RPC requests
 * there; the post gets an HTTP status, while the JSON-RPC answer arrives on the stream. Test tools
 * placed ahead of the real routes echo, refuse, block on a gate or wait for an approval, which
 * lets a test hold a call at a known point. The tools reach the gate through a global, so it must
 * be set before the server starts and opened before it stops.
 */
#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/dispatcher.hpp"
#include "mcp/tools/wait.hpp"
#include "mcp_test_client.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"

namespace quorvel::mcp {
namespace {

using nlohmann::json;
using namespace quorvel::mcp::testing;
using namespace std::chrono_literals;

// --- Test tools ------------------------------------------------------------------------------

struct Gate {
  // Guards open and started. The one condition variable serves both sides: the test waiting for a
  // call to begin and the calls waiting for the gate.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Counts the calls that entered hold and is not lowered again, so a test can show that a queued
  // call never ran.
  int started = 0;
};
// A tool receives nothing but its call, so it finds the fixture's gate through this pointer. It
// has to stay valid until the server has stopped.
Gate* g_gate = nullptr;

// Returns the arguments as JSON text, so a test sees exactly what reached the tool.
tools::ToolOutcome echo(tools::ToolCall& call) { return tools::text_content(call.args().dump()); }
tools::ToolOutcome refuse(tools::ToolCall&) { return std::unexpected(std::string("nope")); }
// Announces that it has begun, then blocks its thread until the gate opens. The wait releases the
// mutex, which lets the test read started and set open in the meantime. If the gate is already
// open, the predicate lets the call through without blocking.
tools::ToolOutcome hold(tools::ToolCall&) {
  std::unique_lock lk(g_gate->mu);
  ++g_gate->started;
  g_gate->cv.notify_all();
  g_gate->cv.wait(lk, [] { return g_gate->open; });
  return tools::text_content("held");
}
// Both are atomic because the tool and its callback change them while the test thread polls them.
std::atomic<int> g_wait_ends{0};
std::atomic<bool> g_waiting{false};
// Registers an approval, hands its slot to await_reply and returns with the reply still owed. The
// callback pays it later, when the approval is resolved or the wait ends for another reason, such
// as a closed session. If the registration fails, the error goes out through reply at once.
void wait_for_builder(tools::ToolCall& call, tools::ToolReply reply) {
  auto slot = call.state().register_approval("req");
  if (!slot) return reply(std::unexpected(slot.error()));
  tools::await_reply<state::ApprovalResponse>(
      call, std::move(*slot), std::nullopt,
      [app = call.app()](std::expected<state::ApprovalResponse, tools::WaitEnd> answer) -> tools::ToolOutcome {
        // Runs for both outcomes, so an ended wait leaves no approval pending under this id. The
        // callback uses the captured app because call is only a reference and need not outlive the
        // function.
        app->state().cancel_approval("req");
        ++g_wait_ends;
        if (!answer) return std::unexpected(std::string("ended"));
        return tools::text_content("answered");
      },
      std::move(reply));
  // Set after await_reply, so a test that sees it knows the wait is in place and may close the
  // session or resolve the approval.
  g_waiting = true;
}

// Counted calls show up in state_writes_in_flight, even while they stand in line. Task-locked
// calls that name the same existing task run one after another. t_hold is both, which the queueing
// test needs; t_wait gives its count back while it waits.
constexpr tools::ToolRoute kEcho{"t_echo", tools::Counted::No, tools::TaskLocked::No, tools::blocking(&echo)};
constexpr tools::ToolRoute kRefuse{"t_refuse", tools::Counted::No, tools::TaskLocked::No, tools::blocking(&refuse)};
constexpr tools::ToolRoute kHold{"t_hold", tools::Counted::Yes, tools::TaskLocked::Yes, tools::blocking(&hold)};
constexpr tools::ToolRoute kWaitRoute{"t_wait", tools::Counted::Yes, tools::TaskLocked::No, tools::waiting(&wait_for_builder)};

// The test routes come first and other names fall through to the real table, so a test can use
// either kind. The returned pointers stay valid because the routes are constants at namespace
// scope.
const tools::ToolRoute* test_routes(std::string_view name) {
  for (const auto* r : {&kEcho, &kRefuse, &kHold, &kWaitRoute})
    if (r->name == name) return r;
  return tools::find_route(name);
}

// Gives each test its own app, server, port, token and gate. The helpers keep the two halves of an
// exchange apart: post sees the HTTP status, call goes on to read the answer from the stream.
class McpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the start, so that no tool can run while the pointer is null.
    g_gate = &gate;
    auto started = start_server(app, ServerOptions{&test_routes});
    ASSERT_TRUE(started) << started.error();
    handle.emplace(std::move(*started));
    port = handle->port();
    token = handle->token();
  }
  // The order matters. A call still blocked in hold could keep the server from stopping, so the
  // gate opens first. The pointer is cleared last because a tool may read it until the server is
  // gone.
  void TearDown() override {
    {
      std::lock_guard lk(gate.mu);
      gate.open = true;
      gate.cv.notify_all();
    }
    handle.reset();
    g_gate = nullptr;
  }

  // Opens a stream and reads its endpoint event.
  std::unique_ptr<EventStream> stream(const std::string& query = "") {
    auto s = std::make_unique<EventStream>();
    // These are EXPECT checks because ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(s->open(port, query));
    EXPECT_TRUE(s->read_endpoint());
    return s;
  }
  // Returns the status of the post, or 0 when no answer came back at all.
  int post(const EventStream& s, const json& body, bool with_token = true) {
    auto a = roundtrip(port, post_json(s.endpoint_path(), body.dump(), with_token ? token : ""));
    return a ? a->status : 0;
  }
  // Takes the next message on the stream as the answer, so the request needs an id and earlier
  // messages must have been read already. If nothing arrives, the result is a null JSON value.
  json call(EventStream& s, const json& request, bool with_token = true) {
    EXPECT_EQ(post(s, request, with_token), 202);
    return s.next_message().value_or(json());
  }
  std::uint32_t count() { return app->state().state_writes_in_flight->load(); }

  // Declared first and therefore destroyed last, after the handle and the app whose tools may use
  // it.
  Gate gate;
  std::shared_ptr<platform::shell::headless::HeadlessApp> app = platform::shell::headless::HeadlessApp::create();
  std::optional<state::McpServerHandle> handle;
  std::uint16_t port = 0;
  std::string token;
};

TEST_F(McpServer, AStreamStartsWithItsEndpointAndCarriesEachResponseAsAMessage) {
  EventStream s;
  ASSERT_TRUE(s.open(port));
  EXPECT_NE(lower(s.head()).find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(lower(s.head()).find("cache-control: no-cache"), std::string::npos);
  ASSERT_TRUE(s.read_endpoint());
  // The port in the endpoint must be the one the handle reports. The id has 26 characters from an
  // alphabet of 32, the digits and lower-case letters without i, l, o and u, so it needs no
  // escaping in a query.
  EXPECT_TRUE(std::regex_match(s.endpoint(), std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port) +
                                                        "/messages\\?sessionId=[0-9a-hjkmnp-tv-z]{26}")))
      << s.endpoint();
  // The request says 1.0 and the answer still says 2.0. Because the request has an id, even a
  // notification method is answered, with a null result. The keys are sorted here only because the
  // message was parsed and dumped again.
  json r = call(s, {{"jsonrpc", "1.0"}, {"id", "abc"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(r.dump(), R"({"id":"abc","jsonrpc":"2.0","result":null})");
}

TEST_F(McpServer, ResponsesKeepTheEnvelopeOrderAndEchoTheId) {
  auto s = stream();
  ASSERT_EQ(post(*s, {{"jsonrpc", "2.0"}, {"id", {{"x", 1}}}, {"method", "Tools/List"}}), 202);
  // Reads the raw event text, since parsing it into json would sort the keys and hide the order on
  // the wire.
  auto e = s->next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, R"({"jsonrpc":"2.0","id":{"x":1},"error":{"code":-32601,"message":"Method not found: Tools/List"}})");
  // Positional form: jsonrpc, id, method.
  ASSERT_EQ(post(*s, json::array({"2.0", 7, "tools/call", {{"name", "t_refuse"}}})), 202);
  e = s->next();
  ASSERT_TRUE(e);
  // A tool that fails still yields a JSON-RPC result, marked by isError; the error member is kept
  // for calls that do not get as far as a tool.
  EXPECT_EQ(e->data, R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"nope","type":"text"}],"isError":true}})");
}

TEST_F(McpServer, RequestsWithoutIdRunButAnswerNothing) {
  auto s = stream();
  // The call runs (its answer would be the next event) but only the second request answers.
  ASSERT_EQ(post(*s, {{"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", "t_echo"}}}}), 202);
  // A null id counts as no id, so this one is accepted with 202 and not answered.
  ASSERT_EQ(post(*s, {{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "initialize"}}), 202);
  json r = call(*s, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "notifications/initialized"}});
  // call returns the first unread message, so an id of 2 shows that neither earlier request put an
  // answer ahead of it.
  EXPECT_EQ(r["id"], 2);
}

TEST_F(McpServer, ToolCallsNeedTheTokenAndWrapTheOutcome) {
  auto s = stream();
  json args = {{"b", 1}, {"a", "x"}};
  json r = call(*s, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "t_echo"}, {"arguments", args}}}});
  EXPECT_EQ(r["result"], (json{{"content", json::array({{{"type", "text"}, {"text", args.dump()}}})}}));
  EXPECT_FALSE(r["result"].contains("isError"));

  // The refusal travels on the stream as a JSON-RPC error; the post itself still gets 202, which
  // call checks.
  r = call(*s, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "t_echo"}}}}, false);
  EXPECT_EQ(r.dump(), R"({"error":{"code":-32603,"message":"Authentication required for this tool"},"id":2,"jsonrpc":"2.0"})");

  // No params: the dispatcher gets an empty name.
  r = call(*s, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}});
  EXPECT_EQ(r["result"]["content"][0]["text"], "Tool not implemented: ");
  EXPECT_EQ(r["result"]["isError"], true);
  // Arguments of any type reach the tool unchanged.
  r = call(*s, {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"},
                {"params", {{"name", "t_echo"}, {"arguments", nullptr}}}});
  // An explicit null stays null, whereas a call that leaves arguments out gives the tool an empty
  // object, as the agent test below shows.
  EXPECT_EQ(r["result"]["content"][0]["text"], "null");
}

TEST_F(McpServer, TheRoleChangesTheInstructionsOnlyForExactlyAgent) {
  // The role is compared after form decoding, so %61gent counts as agent. The match is on the
  // whole word and on its case, which rules out Agent and agents.
  for (auto [query, agent] : std::vector<std::pair<std::string, bool>>{
           {"?role=agent", true}, {"?role=%61gent", true}, {"?role=Agent", false}, {"?role=agents", false}, {"", false}}) {
    auto s = stream(query);
    json r = call(*s, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "x"}}}}, false);
    std::string instructions = r["result"]["instructions"];
    // rfind with position 0 can match only at the very start, so this is a starts-with test
    // compared with the expected flag.
    EXPECT_EQ(instructions.rfind("quorvel is an AI development orchestrator. You are a stage agent", 0) == 0, agent)
        << query;
    // The client asked for version x, and the server names its own all the same.
    EXPECT_EQ(r["result"]["protocolVersion"], "2024-11-05");
  }
  EventStream twice;
  EXPECT_FALSE(twice.open(port, "?role=agent&role=agent"));  // 400
}

TEST_F(McpServer, AgentSessionsAreListedTheAgentToolsAndOthersTheWholeCatalogue) {
  auto agent = stream("?role=agent");
  json r = call(*agent, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, false);
  // Refers into r, so it must not be used once r is assigned again below.
  const json& listed = r["result"]["tools"];
  ASSERT_EQ(listed.size(), 41u);
  std::set<std::string> names;
  for (const auto& t : listed) names.insert(t["name"]);
  for (const char* hidden : {"quorvel_list_tasks", "quorvel_read_task", "quorvel_approve", "quorvel_read_agent_log"})
    EXPECT_FALSE(names.count(hidden)) << hidden;
  auto other = stream();
  r = call(*other, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, false);
  // The whole catalogue has 13 tools more than the agent listing. Adding or removing a tool means
  // updating these totals.
  ASSERT_EQ(r["result"]["tools"].size(), 54u);
  EXPECT_EQ(r["result"]["tools"][0]["name"], "quorvel_report_progress");
  // An agent session may still call a tool its listing leaves out.
  r = call(*agent, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "t_echo"}}}});
  EXPECT_EQ(r["result"]["content"][0]["text"], "{}");
}

TEST_F(McpServer, PostsThatDoNotDecodeAreRefusedWithTheirStatus) {
  auto s = stream();
  const std::string path = s->endpoint_path();
  struct Case {
    const char* name;
    Request request;
    int status;
  };
  // The body {} lacks both required members and would give 422 by itself. The 400 and 415 cases
  // that use it thus show that the query and the content type are judged before the body's shape.
  Request text_plain = post_json(path, "{}");
  text_plain.headers["Content-Type"] = "text/plain";
  Request suffix_json = post_json(path, R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  suffix_json.headers["Content-Type"] = "application/vnd.api+json; charset=utf-8";
  // One byte over the limit. A body of spaces within the limit would fail as bad JSON instead, so
  // 413 can come only from the length.
  Request too_big = post_json(path, std::string(kMaxRequestBody + 1, ' '));
  std::vector<Case> cases = {
      {"no session id", post_json("/messages", "{}"), 400},
      {"repeated session id", post_json(path + "&sessionId=x", "{}"), 400},
      {"text content", text_plain, 415},
      {"no content type", [&] { auto r = post_json(path, "{}"); r.headers.erase("Content-Type"); return r; }(), 415},
      {"suffix json", suffix_json, 202},
      {"not json", post_json(path, "{"), 400},
      {"no method", post_json(path, R"({"jsonrpc":"2.0"})"), 422},
      {"method not text", post_json(path, R"({"jsonrpc":"2.0","method":1})"), 422},
      {"batch", post_json(path, R"([{"jsonrpc":"2.0","method":"x"}])"), 422},
      {"too long", too_big, 413},
      {"deep", post_json(path, std::string(5000, '[') + std::string(5000, ']')), 400},
  };
  // The deep case is well-formed JSON, 5000 arrays inside one another, yet it gets 400 for its
  // nesting and not the 422 of a wrong shape.
  for (const auto& c : cases) {
    auto a = roundtrip(port, c.request);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
  }
  // Only the well-formed request answered on the stream.
  auto e = s->next(200ms);
  ASSERT_TRUE(e);
  // The suffix json case was accepted, and its method x is unknown, hence method not found.
  EXPECT_EQ(json::parse(e->data)["error"]["code"], -32601);
  EXPECT_FALSE(s->next(50ms));
}

// The body's limit counts chunk data only. A chunk line, or a trailer after the last chunk, that
// never ends would otherwise be kept whole in the program's memory, from anyone, token or not.
TEST_F(McpServer, AChunkLineOrTrailerThatNeverEndsIsCutOff) {
  const std::string filler(64 * 1024, 'a');
  // The first start leaves a chunk extension open, the second a trailer field after the last
  // chunk. Neither line ever gets its end.
  for (const std::string start : {"1;x=", "0\r\nX-Trailer: "}) {
    TestSocket client;
    ASSERT_TRUE(client.connect(port));
    client.send("POST /messages?sessionId=x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + start);
    // The filler comes to 64 times 64 KiB, or 4 MiB. The server may close the connection before
    // all of it is sent, so the results of the sends are not checked.
    for (int i = 0; i < 64; ++i) client.send(filler);  // twice the body's limit, and no line end
    // The condition is never true, so the reading does not stop at an answer; eof then tells that
    // the server closed the connection.
    client.read_until([](const std::string&) { return false; });
    EXPECT_TRUE(client.eof) << start;
  }
  // A large body in chunks, each line short, is still read.
  auto s = stream();
  // Spaces before a JSON value are allowed. The request text is 37 bytes long, so 100 spaces fewer
  // than the limit leave the body 63 bytes below it.
  const std::string body = std::string(kMaxRequestBody - 100, ' ') + R"({"jsonrpc":"2.0","id":1,"method":"x"})";
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 300'000) {
    const std::string part = body.substr(at, 300'000);
    // Chunk sizes are written in hex, so a full part of 300000 bytes is announced as 493e0. Each
    // chunk also carries a short extension, which has to be accepted.
    chunked += fmt::format("{:x};n=1\r\n{}\r\n", part.size(), part);
  }
  TestSocket client;
  ASSERT_TRUE(client.connect(port));
  client.send("POST " + s->endpoint_path() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
              chunked + "0\r\nX-Trailer: t\r\n\r\n");
  ASSERT_TRUE(client.read_until([](const std::string& b) { return parse_answer(b).has_value(); }));
  EXPECT_EQ(parse_answer(client.buffer)->status, 202);
}

TEST_F(McpServer, HealthAnswersWithOrWithoutTokenAndOtherRoutesAreRefused) {
  Request health;
  health.method = "GET";
  health.target = "/health";
  auto a = roundtrip(port, health);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"status":"ok","version":"0.1.0"})");
  health.headers["Authorization"] = "Bearer " + token;
  EXPECT_EQ(roundtrip(port, health)->status, 200);
  Request other = health;
  other.target = "/nothing";
  // An unknown path gives 404, and a known path with the wrong method gives 405.
  EXPECT_EQ(roundtrip(port, other)->status, 404);
  Request post_health = post_json("/health", "{}");
  EXPECT_EQ(roundtrip(port, post_health)->status, 405);
  Request get_messages = health;
  get_messages.target = "/messages?sessionId=x";
  EXPECT_EQ(roundtrip(port, get_messages)->status, 405);
}

TEST_F(McpServer, OnlyItsOwnLoopbackNameAndNoForeignPageReachIt) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    int status;
  };
  const std::string p = std::to_string(port);
  std::vector<Case> cases = {
      {"127.0.0.1:" + p, std::nullopt, 200},
      {"localhost:" + p, std::nullopt, 200},
      {"LocalHost:" + p, "http://localhost:" + p, 200},
      {"127.0.0.1:" + p, "http://127.0.0.1:" + p, 200},
      {"evil.example:" + p, std::nullopt, 403},
      {"127.0.0.1", std::nullopt, 403},
      {"127.0.0.1:1" + p, std::nullopt, 403},
      {"127.0.0.1:" + p, "http://evil.example", 403},
      {"127.0.0.1:" + p, "null", 403},
      {"127.0.0.1:" + p, "https://127.0.0.1:" + p, 403},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "GET";
    r.target = "/health";
    r.host = c.host;
    if (c.origin) r.headers["Origin"] = *c.origin;
    auto a = roundtrip(port, r);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status) << c.host.value_or("") << " " << c.origin.value_or("");
  }
}

TEST_F(McpServer, ASessionIdNeverIssuedRunsTheMethodAndDeliversNothing) {
  auto a = roundtrip(port, post_json("/messages?sessionId=nope",
                                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t_echo"}})", token));
  ASSERT_TRUE(a);
  // The same status as for a live session, so the poster cannot tell from it whether an answer was
  // delivered.
  EXPECT_EQ(a->status, 202);
}

TEST_F(McpServer, AClientThatHangsUpAbandonsItsQueuedCallAndReleasesItsCount) {
  // The calls name an existing task: only such calls wait in line for it.
  quorvel::testing::TempDir project;
  std::filesystem::create_directories(project.path() / ".quorvel" / "tasks" / "task-a");
  ASSERT_TRUE(app->state().set_repo_path(project.path()));
  auto s = stream();
  // One call holds the task; a second waits in line behind it.
  TestSocket holder;
  ASSERT_TRUE(holder.connect(port));
  // Sent on a raw socket because post would block here: its answer comes only after the gate
  // opens.
  holder.send(render(post_json(s->endpoint_path(), json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                                          {"params", {{"name", "t_hold"}, {"arguments", {{"task_id", "task-a"}}}}}}.dump(), token), port));
  {
    // Makes sure the first call holds the task before the second is sent; otherwise either of them
    // could be the one that runs.
    std::unique_lock lk(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lk, kWait, [&] { return gate.started == 1; }));
  }
  TestSocket queued;
  ASSERT_TRUE(queued.connect(port));
  queued.send(render(post_json(s->endpoint_path(), json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                                          {"params", {{"name", "t_hold"}, {"arguments", {{"task_id", "task-a"}}}}}}.dump(), token), port));
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (count() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // One call is running and one stands in line, and both are counted.
  ASSERT_EQ(count(), 2u);
  // The gate is still shut, so the drop from 2 to 1 can come only from the abandoned call and not
  // from the holder finishing. Opening the gate before the count has dropped could let the queued
  // call run.
  queued.close();
  while (count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(count(), 1u);
  {
    std::lock_guard lk(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  ASSERT_TRUE(holder.read_until([](const std::string& b) { return parse_answer(b).has_value(); }));
  EXPECT_EQ(parse_answer(holder.buffer)->status, 202);
  EXPECT_EQ(s->next_message().value_or(json())["id"], 1);
  EXPECT_FALSE(s->next(50ms));  // the abandoned call never ran
  std::lock_guard lk(gate.mu);
  EXPECT_EQ(gate.started, 1);
  EXPECT_EQ(count(), 0u);
}

TEST_F(McpServer, AWaitingCallEndsWhenItsSessionCloses) {
  // These globals outlive a single test, so values left by an earlier one have to be cleared
  // before the call is posted.
  g_wait_ends = 0;
  g_waiting = false;
  auto s = stream();
  TestSocket poster;
  ASSERT_TRUE(poster.connect(port));
  poster.send(render(post_json(s->endpoint_path(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t_wait"}})", token), port));
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!g_waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The flag can turn true a moment before the count is given back, which is why the count is
  // polled as well and not read once.
  ASSERT_TRUE(g_waiting);
  while (count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(count(), 0u);  // it waits without holding the count
  // Ends the stream and not the poster's connection: the wait ends because its session is gone,
  // and the poster still gets its 202.
  s->close();
  ASSERT_TRUE(poster.read_until([](const std::string& b) { return parse_answer(b).has_value(); }));
  EXPECT_EQ(parse_answer(poster.buffer)->status, 202);
  EXPECT_EQ(g_wait_ends.load(), 1);
  EXPECT_EQ(count(), 0u);
  // The callback cancelled the approval when the wait ended, so a late decision finds nothing to
  // resolve.
  EXPECT_EQ(app->state().resolve_approval("req", {true, std::nullopt}).error(), "No pending approval for request_id: req");
}

TEST_F(McpServer, ResourceReadsFailAsResourceErrors) {
  auto s = stream();
  json r = call(*s, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/read"}, {"params", {{"uri", "quorvel://config"}}}}, false);
  // Resource failures have a code of their own, apart from the -32603 of a missing token. None of
  // these requests carries the token.
  EXPECT_EQ(r.dump(), R"({"error":{"code":-32002,"message":"No repository path set. Open a repository first."},"id":1,"jsonrpc":"2.0"})");
  // A uri that is not a string is treated as an empty one, so the message ends right after the
  // colon.
  r = call(*s, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/read"}, {"params", {{"uri", 5}}}}, false);
  EXPECT_EQ(r["error"]["message"], "Unknown resource URI: ");
  r = call(*s, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "resources/list"}}, false);
  EXPECT_EQ(r["result"]["resources"].size(), 6u);
}

TEST_F(McpServer, DroppingTheHandleStopsTheServerAndEndsItsStreams) {
  auto s = stream();
  // Destroying the handle stops the server. The reset in TearDown then finds an empty optional and
  // does nothing.
  handle.reset();
  EXPECT_TRUE(s->closed_by_server());
  TestSocket late;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  bool refused = false;
  // The listening port may go away a little later than the streams, so connections are tried until
  // one is refused.
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    TestSocket probe;
    refused = !probe.connect(port);
    if (!refused) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(refused);
}

// Any local process may connect without a token: a crowd of silent connections must neither stay
// for ever nor use up the descriptors, while agents' streams and waiting calls stay.
class McpServerLimits : public McpServer {
 protected:
  // Empty because the base version would start a server with default limits; each test calls start
  // with its own. The base TearDown still applies.
  void SetUp() override {}
  void start(ServerLimits limits) {
    g_gate = &gate;
    auto started = start_server(app, ServerOptions{&test_routes, limits});
    ASSERT_TRUE(started) << started.error();
    handle.emplace(std::move(*started));
    port = handle->port();
    token = handle->token();
  }
  // False covers both a connection closed without an answer and any status other than 200.
  bool health_answers() {
    Request health;
    health.method = "GET";
    health.target = "/health";
    auto a = roundtrip(port, health);
    return a && a->status == 200;
  }
};

TEST_F(McpServerLimits, ASilentOrSlowClientIsCutOffButStreamsAndWaitingCallsStay) {
  // The request time is short, so the stream and the waiting call pass it within the test.
  start({.max_connections = 64, .request_time = 300ms});
  g_waiting = false;
  auto s = stream();
  TestSocket poster;  // a call that waits for the builder, longer than the request time
  ASSERT_TRUE(poster.connect(port));
  poster.send(render(post_json(s->endpoint_path(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t_wait"}})", token), port));
  TestSocket silent;  // connects and sends nothing
  ASSERT_TRUE(silent.connect(port));
  TestSocket dribbling;  // sends half a head and stops
  ASSERT_TRUE(dribbling.connect(port));
  dribbling.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n");
  TestSocket idle;  // one answered request, then nothing on a kept-alive connection
  ASSERT_TRUE(idle.connect(port));
  idle.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  ASSERT_TRUE(idle.read_until([](const std::string& b) { return parse_answer(b).has_value(); }));
  // None of the three has a request in progress: one sent nothing, one never sent the blank line
  // that ends a head, and one already has its answer. Reading each until it is closed also lets
  // the request time run out for the stream and the waiting call, which began earlier.
  for (TestSocket* cut : {&silent, &dribbling, &idle}) {
    cut->read_until([](const std::string&) { return false; });
    EXPECT_TRUE(cut->eof);
  }
  // Both outlived the limit: the stream still carries answers and the waiting call still waits.
  // (On a starved machine the call may reach its tool only now: it waits, it is not cut.)
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!g_waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(g_waiting);
  EXPECT_EQ(call(*s, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "t_echo"}}}})["id"], 2);
  EXPECT_FALSE(poster.eof);
  // Answers the waiting call, which can then finish its post in the normal way.
  ASSERT_TRUE(app->state().resolve_approval("req", {true, std::nullopt}));
  ASSERT_TRUE(poster.read_until([](const std::string& b) { return parse_answer(b).has_value(); }));
  EXPECT_EQ(parse_answer(poster.buffer)->status, 202);
}

TEST_F(McpServerLimits, ConnectionsOverTheCapAreClosedAtOnceAndTheServerServesAgainWhenOnesEnd) {
  // The request time is ten times the longest wait, so a held connection is not cut for its
  // silence and only the cap can be the cause of a refusal.
  start({.max_connections = 3, .request_time = std::chrono::milliseconds(kWait) * 10});
  std::vector<std::unique_ptr<TestSocket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TestSocket>());
    ASSERT_TRUE(held.back()->connect(port));
  }
  // The server counts a connection once it has accepted it: wait until the fourth is refused.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < deadline) refused = !health_answers();
  EXPECT_TRUE(refused);
  // Destroys one socket, which frees one of the three places. The server may notice this a little
  // later, so the next loop polls.
  held.pop_back();
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline) served = health_answers();
  EXPECT_TRUE(served);
}

// A desktop session usually lets a program open 1024 descriptors. Event streams need no token and
// stay open for good: another local process opening them as fast as it can must leave the program
// the descriptors it needs for its files, its terminals and git.
TEST_F(McpServerLimits, StreamsWithoutATokenLeaveTheProgramDescriptorsToWorkWith) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered; a process may raise that again up to its hard limit without
  // privileges.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // A destructor restores the limit even when an ASSERT returns early, so later tests in this
  // process do not inherit it.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  // Started once the limit is lowered, with default limits, so the server has to manage within 256
  // descriptors.
  start({});

  // The crowd runs in a process of its own, as it would; only calls that are safe after a fork.
  const std::string head = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // The request text and the address are prepared before the fork. In the child, allocating could
  // hang on a lock that another thread held at that moment.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The child writes one byte to this pipe when the server accepts no more streams.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t crowd = ::fork();
  ASSERT_GE(crowd, 0);
  // The child takes the old limit back, which gives it more room than the server it crowds.
  if (crowd == 0) {
    ::setrlimit(RLIMIT_NOFILE, &old);
    // Streams until the server takes no more: one closed at once, or one left unanswered.
    for (int i = 0; i < 4096; ++i) {
      // The descriptors are deliberately left open, since the streams must go on holding their
      // places at the server.
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
      if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) break;
      // A served stream sends its first byte soon. No byte within two seconds, or an end of file,
      // means that the server has stopped taking streams.
      pollfd answer{fd, POLLIN, 0};
      char byte;
      if (::poll(&answer, 1, 2000) != 1 || ::read(fd, &byte, 1) != 1) break;
    }
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  // Afterwards the child sleeps with its connections open, so the descriptors are counted while
  // the crowd is still there. The wait is bounded at two minutes.
  pollfd done{ready[0], POLLIN, 0};
  EXPECT_EQ(::poll(&done, 1, 120'000), 1);
  ::close(ready[0]);

  // Starting git alone takes a few pipes; the program may have several such things going at once.
  std::vector<int> probes;
  // The probes are held together and closed only after the count, as what matters is how many
  // descriptors are free at the same time.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    probes.push_back(fd);
  }
  EXPECT_EQ(probes.size(), 16u) << "the server's connections used up the program's descriptors";
  for (int fd : probes) ::close(fd);
  ::kill(crowd, SIGKILL);
  ::waitpid(crowd, nullptr, 0);
}

TEST(McpStartTask, StartsTheServerWritesThePortFileOfTheOpenProjectAndStoresTheHandle) {
  quorvel::testing::TempDir repo;
  std::filesystem::create_directories(repo / ".quorvel");
  auto app = platform::shell::headless::HeadlessApp::create();
  ASSERT_TRUE(app->state().set_repo_path(repo.path()));
  ::testing::internal::CaptureStderr();
  // The capture covers only this call, whose start message goes to stderr.
  run_start_task(app);
  std::string err = ::testing::internal::GetCapturedStderr();
  auto port = app->state().get_mcp_port();
  auto token = app->state().get_mcp_token();
  // Stops the test here, because port and token are dereferenced from now on.
  ASSERT_TRUE(port);
  ASSERT_TRUE(token);
  EXPECT_NE(err.find("MCP server started on port " + std::to_string(*port) + "\n"), std::string::npos);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}")));
  // The port file is the port, a newline and the token, with no newline at the end.
  EXPECT_EQ(quorvel::testing::read_file(repo / ".quorvel/.mcp-port"), std::to_string(*port) + "\n" + *token);
  struct stat st {};
  ASSERT_EQ(::stat((repo / ".quorvel/.mcp-port").c_str(), &st), 0);
  // The mask keeps just the permission bits. 0600 lets the owner alone read the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Request health;
  health.method = "GET";
  health.target = "/health";
  EXPECT_EQ(roundtrip(*port, health)->status, 200);
  // There is no fixture to stop this server. Storing an empty handle replaces the running one.
  ASSERT_TRUE(app->state().set_mcp_handle(state::McpServerHandle("", 0, nullptr)));  // stops the server
}

}  // namespace
}  // namespace quorvel::mcp
