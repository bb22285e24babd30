/*
 * Checks how an architecture payload becomes markdown and how the update tool stores it. The two
 * payload builders serve both halves: the first test renders them directly, while the fixture
 * tests send them through the dispatcher and then read the task's state record, its body and the
 * events posted to the page. The update test is one sequence of three accepted calls on the same
 * task, so its later checks depend on what earlier calls left behind. The refusal test instead
 * compares the files with copies taken before its calls.
 */
#include <gtest/gtest.h>

#include "mcp/tools/content/architecture_intel.hpp"
#include "mcp/tools/content/content_fixture.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using content::render_architecture_markdown;

// Several values are deliberately uneven: the summary has outer spaces that rendering trims but
// storage keeps, the count of 99 disagrees with the two items beside it, and the unknown member
// `extra` must survive storage without showing up in the markdown.
json full_payload() {
  return {{"summary", " Adds a cache. "},
          {"diagram", nullptr},
          {"scorecard",
           {{{"category", "files"}, {"label", "new files"}, {"items", {{{"name", "src/cache.ts"}}, {{"name", "b"}}}},
             {"count", 99}}}},
          {"phases",
           {{{"number", 1},
             {"title", "Core"},
             {"outcome", "Cache module"},
             {"files", {"src/cache.ts"}},
             {"verification", {"unit tests pass"}},
             {"effort", "Small"}}}},
          {"extra", {{"kept", true}}}};
}

// The second option has no detail and carries the string "true", so it must render as plain "-
// Postgres": only a boolean true earns the "(recommended)" mark.
json decisions_payload() {
  return {{"decisions",
           {{{"id", "d1"},
             {"what", "Storage engine"},
             {"why", "Affects hosting cost"},
             {"options",
              {{{"label", "SQLite"}, {"detail", "embedded"}, {"recommended", true}},
               {{"label", "Postgres"}, {"recommended", "true"}}}}}}}};
}

TEST(ArchitectureMarkdown, TheTwoDocumentedExamples) {
  EXPECT_EQ(render_architecture_markdown("full", full_payload()),
            "### Architecture Summary\n\nAdds a cache.\n\n### Implementation Phases\n\n### Phase 1: Core\n"
            "**Scope:** Cache module\n\n**Files:**\n- src/cache.ts\n\n**Verification:**\n- [ ] unit tests pass\n\n"
            "**Estimated effort:** Small\n");
  EXPECT_EQ(render_architecture_markdown("decisions", decisions_payload()),
            "### Open Decisions\n\n**1. Storage engine**\n\nAffects hosting cost\n\n- SQLite (recommended): embedded\n"
            "- Postgres\n");
  EXPECT_EQ(render_architecture_markdown("decisions", json::object()),
            "### Open Decisions\n\n_No open architecture decisions._\n");
  // Odd phase members render without failing: no number, blank files, no effort.
  const json odd = {{"summary", "S"},
                    {"phases", {{{"number", 2.0}, {"files", {" ", 3}}, {"verification", {"", 4, " v "}}}}}};
  // The number 2.0 is a float, not an integer, and comes out as phase 0. Blank and non-string list
  // entries are dropped, so the Files heading disappears altogether, while " v " is trimmed and
  // remains the only checkbox.
  EXPECT_EQ(render_architecture_markdown("full", odd),
            "### Architecture Summary\n\nS\n\n### Implementation Phases\n\n### Phase 0: \n\n**Verification:**\n- [ ] v\n");
}

class ArchitectureIntelTool : public quorvel::testing::ContentToolsFixture {
 protected:
  // Payload and revision are taken as json rather than as an object and an int, so that tests can
  // also send values of the wrong type, such as a text payload or a revision of 1.5.
  json args(const std::string& pass, json payload, json revision = 1) {
    return {{"task_id", "task-x"}, {"pass", pass}, {"change_summary", "First pass"}, {"revision", revision},
            {"payload", payload}};
  }
};

TEST_F(ArchitectureIntelTool, BothPassesWriteTheSectionAndTheStoredValue) {
  make_task("task-x", "# T\n\n## Implementation Phases\n\n### Phase 1: Core\n**Scope:** x\n");
  // A decisions pass does not check the scorecard: tiles are stored as sent, counts set where items exist.
  json with_tiles = decisions_payload();
  with_tiles["scorecard"] = {{{"label", "no items"}, {"count", 5}}, "not a tile", {{"items", {1, 2, 3}}, {"count", 0}}};
  ASSERT_TRUE(tool("quorvel_update_architecture_intel", args("decisions", with_tiles)));
  // Only the third tile changes: its three items turn the count from 0 into 3. The tile without
  // items keeps its 5, and the bare string passes through untouched.
  EXPECT_EQ(state_of("task-x")["architectureIntel"]["scorecard"],
            json({{{"label", "no items"}, {"count", 5}}, "not a tile", {{"items", {1, 2, 3}}, {"count", 3}}}));

  EXPECT_EQ(reply("quorvel_update_architecture_intel", args("decisions", decisions_payload())),
            "Architecture intel updated (pass 'decisions', revision 1): First pass");
  json state = state_of("task-x");
  EXPECT_EQ(state["architectureIntel"]["pass"], "decisions");
  // The scorecard from the previous call is gone, which shows that a new pass replaces the stored
  // value instead of merging into it.
  EXPECT_FALSE(state["architectureIntel"].contains("scorecard"));
  EXPECT_EQ(state["architectureIntel"]["decisions"][0]["id"], "d1");
  EXPECT_EQ(state["stages"]["architecture"]["status"], "in_progress");
  EXPECT_TRUE(body_of("task-x").ends_with("## Architecture\n\n### Open Decisions\n\n**1. Storage engine**\n\n"
                                          "Affects hosting cost\n\n- SQLite (recommended): embedded\n- Postgres\n\n"));

  json payload = full_payload();
  payload["pass"] = "decisions";  // replaced by the argument
  // The revision is sent as the string "-2", which is accepted as an integer; negative values are
  // allowed too.
  EXPECT_EQ(reply("quorvel_update_architecture_intel", args("full", payload, "-2")),
            "Architecture intel updated (pass 'full', revision -2): First pass");
  state = state_of("task-x");
  json expected = full_payload();
  // Two items, so the 99 that was sent is stored as 2. Apart from this and the pass, the payload
  // is expected back exactly as built, including the null diagram.
  expected["scorecard"][0]["count"] = 2;
  expected["pass"] = "full";
  EXPECT_EQ(state["architectureIntel"], expected);
  EXPECT_EQ(state["stageContent"]["architecture"], render_architecture_markdown("full", full_payload()));
  const std::string body = body_of("task-x");
  // The section is rewritten as a whole, so nothing of the earlier decisions pass may remain in
  // the body.
  EXPECT_EQ(body.find("Open Decisions"), std::string::npos);
  EXPECT_NE(body.find("## Architecture\n\n### Architecture Summary\n\nAdds a cache."), std::string::npos);

  auto sent = page_events("mcp:stage-content-updated");
  // One event for each of the three accepted calls, in call order, which makes index 2 the full
  // pass.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["architectureIntel"], expected);
  EXPECT_EQ(sent[2]["revision"], -2);
  EXPECT_EQ(sent[2]["stage"], "architecture");
  EXPECT_EQ(sent[2]["content"], state["stageContent"]["architecture"]);
  std::vector<std::string> keys;
  for (auto& [k, v] : sent[2].items()) keys.push_back(k);
  // Iteration over a json object yields its keys in sorted order, so this exact list also fails if
  // the event gains or loses a member.
  EXPECT_EQ(keys, (std::vector<std::string>{"architectureIntel", "changeSummary", "content", "revision", "stage", "taskId"}));
}

TEST_F(ArchitectureIntelTool, RefusalsWriteNothing) {
  make_task("task-x", "# T\n\n## Implementation Phases\n\n### Phase 1: A\n**Scope:** a\n\n### Phase 2: B\n**Scope:** b\n");
  const std::string md = task_md("task-x");
  const std::string state = state_text("task-x");
  json no_payload = args("full", full_payload());
  no_payload.erase("payload");
  json gone = args("full", json{{"summary", ""}});
  gone["task_id"] = "task-none";  // the payload rules run before the task is looked up
  // A blank bullet does not count as verification, so the phase is treated as having none.
  json no_bullets = full_payload();
  no_bullets["phases"][0]["verification"] = {""};
  json wrong_phases = full_payload();  // the scope declares phases 1 and 2
  json bad = {{"summary", ""}, {"diagram", 3}, {"scorecard", json::array()}};

  // Expected texts are prefixes, because a structure error lists several problems in one array:
  // the `bad` payload reports its summary first and its diagram next. "Full" with a capital is
  // refused for its pass before its numeric summary is mentioned.
  const std::pair<json, std::string> cases[] = {
      {args("full", "text"), "quorvel_update_architecture_intel requires a `payload` object matching the pass."},
      {no_payload, "quorvel_update_architecture_intel requires a `payload` object matching the pass."},
      {args("full", full_payload(), 1.5), "Missing or invalid integer argument: revision"},
      {args("Full", json{{"summary", 1}}), "ERR_TASKMD_STRUCTURE: [{\"code\":\"arch_intel_invalid_pass\""},
      {gone, "ERR_TASKMD_STRUCTURE: [{\"code\":\"arch_full_missing_summary\""},
      {args("full", bad),
       "ERR_TASKMD_STRUCTURE: [{\"code\":\"arch_full_missing_summary\",\"hint\":\"Lead with a plain-language business "
       "summary of the key architecture decisions.\",\"message\":\"summary is empty\"},{\"code\":\"arch_full_invalid_"
       "diagram\""},
      {args("full", no_bullets), "ERR_TASKMD_STRUCTURE: [{\"code\":\"phase_missing_verification_bullets\""},
      {args("full", wrong_phases), "ERR_TASKMD_STRUCTURE: [{\"code\":\"phase_count_mismatch\""},
  };
  for (const auto& [a, expected] : cases) {
    auto out = tool("quorvel_update_architecture_intel", a);
    // This must be an ASSERT, since the next line reads the error, which exists only when the call
    // failed.
    ASSERT_FALSE(out) << a.dump();
    EXPECT_TRUE(out.error().starts_with(expected)) << out.error();
  }
  EXPECT_EQ(task_md("task-x"), md);
  EXPECT_EQ(state_text("task-x"), state);
  EXPECT_TRUE(page_events("mcp:stage-content-updated").empty());
}

}  // namespace
}  // namespace quorvel::mcp::tools
