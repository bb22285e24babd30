/*
 * Checks the message layer of the MCP server without a socket. Raw bodies and query strings go
 * through the decoders, and decoded values go to the method handlers, whose results are compared
 * as values or as exact wire text. A decoding failure carries an HTTP status, and the tests
 * compare that number. The session tests drive a registry and its line queues directly, so
 * queueing, parking, closing and waking show up at once in local variables that the delivery
 * callbacks write to.
 */
#include <gtest/gtest.h>

#include "mcp/protocol/instructions.hpp"
#include "mcp/protocol/methods.hpp"
#include "mcp/protocol/request.hpp"
#include "mcp/protocol/sessions.hpp"
#include "support/builder_locale.hpp"

namespace quorvel::mcp::protocol {
namespace {

using nlohmann::json;

TEST(McpRequest, DecodesObjectsAndPositionalArrays) {
  // An id of null comes back empty, the version text is kept without being held to 2.0, and the
  // unknown key is ignored.
  auto r = decode_request(R"({"jsonrpc":"1.0","id":null,"method":"m","params":[1],"extra":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->jsonrpc, "1.0");
  EXPECT_FALSE(r->id);
  EXPECT_EQ(r->method, "m");
  EXPECT_EQ(r->params, json::array({1}));
  // The positional order is jsonrpc, id, method, params, so the object here is the id, and the
  // three-element form leaves params empty.
  r = decode_request(R"(["2.0", {"k":1}, "m"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, (json{{"k", 1}}));
  EXPECT_FALSE(r->params);
  r = decode_request(R"(["2.0", 1, "m", {"p":2}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->params, (json{{"p", 2}}));

  struct Case {
    const char* body;
    unsigned status;
  };
  // 400 is for text that is not exactly one JSON value, 422 for valid JSON of the wrong shape. For
  // example, {} x has a stray x after a complete object and gives 400, while ["2.0", 1] parses but
  // has no method and gives 422. An array holding a request object is not taken as a batch.
  for (const auto& c : std::vector<Case>{{"{", 400},
                                         {"", 400},
                                         {"{} x", 400},
                                         {R"({"jsonrpc":"2.0"})", 422},
                                         {R"({"method":"m"})", 422},
                                         {R"({"jsonrpc":2,"method":"m"})", 422},
                                         {R"({"jsonrpc":"2.0","method":null})", 422},
                                         {R"(["2.0", 1])", 422},
                                         {R"(["2.0", 1, "m", {}, 5])", 422},
                                         {R"([{"jsonrpc":"2.0","method":"m"}])", 422},
                                         {"3", 422}}) {
    auto failed = decode_request(c.body);
    ASSERT_FALSE(failed) << c.body;
    EXPECT_EQ(failed.error().status, c.status) << c.body;
  }
}

TEST(McpRequest, QueriesAreFormDecodedAndRefuseRepeats) {
  // The result wraps an optional: the outer layer says whether the query was acceptable, the inner
  // one whether a role was given. An empty query is therefore a success without a role, whereas a
  // missing sessionId further down is an error.
  EXPECT_EQ(*decode_sse_query(""), std::nullopt);
  EXPECT_EQ(*decode_sse_query("role=agent&x=1"), "agent");
  EXPECT_EQ(*decode_sse_query("role=%61gent"), "agent");
  // A plus becomes a space, and a percent sign without two hex digits after it is kept as it
  // stands.
  EXPECT_EQ(*decode_sse_query("role=a+b%2"), "a b%2");
  EXPECT_EQ(decode_sse_query("role=a&role=b").error().status, 400u);
  EXPECT_EQ(*decode_messages_query("sessionId=abc"), "abc");
  EXPECT_EQ(decode_messages_query("session=abc").error().status, 400u);
  // A repeat is refused even when both values agree.
  EXPECT_EQ(decode_messages_query("sessionId=a&sessionId=a").error().status, 400u);
}

void expect_json_family() {
  for (const char* good : {"application/json", "Application/JSON; charset=utf-8", "application/vnd.api+json",
                           " application/json ;x=y", "APPLICATION/JSON", "APPLICATION/VND.API+JSON"})
    EXPECT_TRUE(is_json_content_type(good)) << good;
  // The subtype must be json itself or have something before +json, so application/+json fails,
  // and jsonx fails because the whole name is compared.
  for (const char* bad : {"text/plain", "application/jsonx", "application/+json", "text/json", "", "application/xml",
                          "appl\xC4\xB1" "cat\xC4\xB1" "on/json"})  // dotless i: not the same name
    EXPECT_FALSE(is_json_content_type(bad)) << bad;
}

TEST(McpRequest, ContentTypesOfTheJsonFamily) { expect_json_family(); }

// Media types compare in ASCII case whatever the builder's locale: the Turkish one lower-cases "I"
// to a dotless i, a single-byte one maps bytes beyond ASCII.
TEST(McpRequest, ContentTypesOfTheJsonFamilyUnderABuildersLocale) {
  for (const std::string name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"}) {
    auto locale = quorvel::testing::BuilderLocale::enter(name);
    // The skip returns from the whole test, so if the first locale cannot be entered the second is
    // not tried either.
    if (!locale) GTEST_SKIP() << locale.error();
    SCOPED_TRACE(name);
    expect_json_family();
  }
}

TEST(McpMethods, InitializeAnswersTheFixedProtocolForEitherRole) {
  // The lengths catch an edit to the texts, which the comparisons at the end would miss because
  // they use the same constants.
  EXPECT_EQ(kAgentInstructions.size(), 1301u);
  EXPECT_EQ(kOrchestratorInstructions.size(), 1615u);
  std::string wire = handle_initialize(json("x"), false).to_wire();
  // The wire text is compared in two pieces around the long instructions value. The cut works
  // because the keys inside result come out sorted: capabilities, instructions, protocolVersion,
  // serverInfo.
  EXPECT_EQ(wire.substr(0, wire.find("\"instructions\"")),
            R"({"jsonrpc":"2.0","id":"x","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},)");
  EXPECT_NE(wire.find(R"("protocolVersion":"2024-11-05","serverInfo":{"name":"quorvel","version":"0.1.0"}}})"),
            std::string::npos);
  EXPECT_EQ(handle_initialize(1, true).result->at("instructions"), std::string(kAgentInstructions));
  EXPECT_EQ(handle_initialize(1, false).result->at("instructions"), std::string(kOrchestratorInstructions));
}

TEST(McpMethods, ResourcesListHasTheSixDefinitions) {
  auto r = handle_resources_list(json(3));
  const json& list = r.result->at("resources");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].dump(),
            R"({"description":"Full task.md content for a specific task","mimeType":"text/markdown","name":"Task document","uri":"quorvel://tasks/{id}"})");
  EXPECT_EQ(list[5]["uri"], "quorvel://repo-profile");
}

TEST(McpSessions, AFullQueueParksDeliveriesWithoutHoldingUpOtherSessions) {
  SessionRegistry registry;
  auto stalled = registry.open(false);
  auto other = registry.open(true);
  EXPECT_EQ(stalled->id().size(), 26u);
  EXPECT_EQ(registry.find(other->id()), other);
  std::vector<int> outcome;  // 1 queued, 0 dropped
  for (std::size_t i = 0; i < kSessionQueueCapacity; ++i) stalled->deliver(std::to_string(i), [&](bool q) { outcome.push_back(q); });
  EXPECT_EQ(outcome.size(), kSessionQueueCapacity);
  // 10 and 11 mean that a parked line was queued, 20 and 21 that it was dropped, so the last entry
  // tells both which delivery ended and how.
  stalled->deliver("parked-1", [&](bool q) { outcome.push_back(q ? 10 : 20); });
  stalled->deliver("parked-2", [&](bool q) { outcome.push_back(q ? 11 : 21); });
  EXPECT_EQ(outcome.size(), kSessionQueueCapacity);  // both wait for room
  bool other_done = false;
  other->deliver("x", [&](bool q) { other_done = q; });
  EXPECT_TRUE(other_done);

  // Taking one line makes room for the first parked delivery, in order.
  EXPECT_EQ(stalled->take(), "0");
  EXPECT_EQ(outcome.back(), 10);
  // Closing drops the rest and tells the one still waiting.
  auto cancel = std::make_shared<tools::CallCancel>();
  stalled->track(cancel);
  bool closed_hook = false;
  stalled->set_on_close([&] { closed_hook = true; });
  registry.close(stalled->id());
  EXPECT_EQ(outcome.back(), 21);
  EXPECT_TRUE(cancel->cancelled());
  EXPECT_TRUE(closed_hook);
  EXPECT_EQ(registry.find(stalled->id()), nullptr);
  // Lines from 1 upwards were still queued before the close; none of them can be taken now.
  EXPECT_FALSE(stalled->take());
  // Starts as true so that a callback that is not run at all cannot pass for one that reports a
  // drop.
  bool late = true;
  stalled->deliver("late", [&](bool q) { late = q; });
  EXPECT_FALSE(late);
  // A call tracked after the close is abandoned at once.
  auto after = std::make_shared<tools::CallCancel>();
  stalled->track(after);
  EXPECT_TRUE(after->cancelled());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(McpSessions, TheStreamIsWokenForEachQueuedLine) {
  SseSession session("s", false);
  session.deliver("early", [](bool) {});
  int wakes = 0;
  // A line delivered before the hook exists is not lost: setting the hook calls it at once. Later
  // deliveries call it without waiting for the earlier line to be taken.
  session.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // a line was already waiting
  session.deliver("next", [](bool) {});
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(session.take(), "early");
  EXPECT_EQ(session.take(), "next");
  EXPECT_FALSE(session.take());
}

}  // namespace
}  // namespace quorvel::mcp::protocol
