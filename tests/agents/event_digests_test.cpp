// The event-log digests of the agents' prompts.

#include "agents/event_digests.hpp"

#include <gtest/gtest.h>

namespace quorvel::agents {
namespace {

using nlohmann::json;

// Six near misses stand between the two real amendments: another case, a trailing space, the key
// "kind", a numeric type, a bare string and another event type. An entry that is no object or has
// no string type must be passed over without an error.
TEST(EventDigests, ScopeAmendmentsMatchTheTypeExactlyAndKeepLogOrder) {
  const tasks::EventList events{
      json{{"type", "scope_amended_mid_stage"}, {"n", 1}},
      json{{"type", "Scope_amended_mid_stage"}},
      json{{"type", "scope_amended_mid_stage "}},
      json{{"kind", "scope_amended_mid_stage"}},
      json{{"type", 7}},
      json("scope_amended_mid_stage"),
      json{{"type", "decision"}, {"decision", "x"}},
      json{{"type", "scope_amended_mid_stage"}, {"n", 2}},
  };
  auto found = collect_mid_stage_scope_amendments(events);
  ASSERT_EQ(found.size(), 2u);
  // The addresses are compared, so the event list must outlive the result.
  EXPECT_EQ(found[0], &events[0]) << "references into the list, not copies";
  EXPECT_EQ(found[1], &events[7]);
  EXPECT_TRUE(collect_mid_stage_scope_amendments({}).empty());
}

TEST(EventDigests, DecisionLinesTakeOnlyStringDecisionsUnchanged) {
  const tasks::EventList events{
      json{{"type", "decision"}, {"decision", "  Use SQLite \n"}},
      json{{"type", "decision"}, {"decision", 3}},
      json{{"type", "decision"}, {"decision", json::object()}},
      json{{"type", "decision"}},
      json{{"type", "decided"}, {"decision", "no"}},
      json{{"type", "decision"}, {"decision", ""}},
  };
  // The first text keeps both its spaces and its newline, and an empty string still gives the line
  // "- ".
  EXPECT_EQ(render_decision_lines(events), (std::vector<std::string>{"-   Use SQLite \n", "- "}));
}

}  // namespace
}  // namespace quorvel::agents
