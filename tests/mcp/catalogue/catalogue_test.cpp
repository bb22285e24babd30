/*
 * Pins down the catalogue of tools the server offers: which tools there are, their order, their
 * input schemas and the JSON text sent to clients. The full catalogue is the source, and the
 * listing for agent sessions is that catalogue filtered by an allow list, so most checks compare
 * one with the other or with the expected order written out here. Some tests walk every schema for
 * shared conventions, others fix single fields that are easy to change by accident. Adding,
 * removing or moving a tool means updating the name list, the counts and the position table
 * together.
 */
#include "mcp/catalogue/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using protocol::McpToolDefinition;

// Written out by hand rather than taken from the code under test, so a tool that is moved or
// renamed there shows up as a difference here. Order matters: positions in the tests below are
// counted from this list.
const std::vector<std::string> kCatalogueOrder = {
    "quorvel_report_progress", "quorvel_phase_complete", "quorvel_report_test_results",
    "quorvel_request_approval", "quorvel_flag_scope_change", "quorvel_log_decision",
    "quorvel_report_blocker", "quorvel_request_review", "quorvel_revision_complete",
    "quorvel_merge_conflict_resolved", "quorvel_loop_back_to_implementation", "quorvel_list_tasks",
    "quorvel_read_task", "quorvel_create_task", "quorvel_get_stage_status", "quorvel_advance_stage",
    "quorvel_start_stage", "quorvel_approve_section", "quorvel_approve", "quorvel_request_changes",
    "quorvel_get_project_status", "quorvel_update_scope", "quorvel_update_stage_content",
    "quorvel_update_architecture_intel", "quorvel_submit_review", "quorvel_amend_phase_plan",
    "quorvel_fetch_external_issue", "quorvel_set_workflow", "quorvel_cancel_task",
    "quorvel_delete_task", "quorvel_complete_task", "quorvel_read_agent_log", "quorvel_link_issue",
    "quorvel_unlink_issue", "quorvel_add_discussion", "quorvel_resolve_discussion",
    "quorvel_list_discussions", "quorvel_consolidation_complete", "quorvel_submit_manual_tests",
    "quorvel_request_phase_approval", "quorvel_work_resumed", "quorvel_resolve_worktree_drift",
    "quorvel_sync_worktree", "quorvel_update_backlog_item", "quorvel_complete_grooming",
    "quorvel_list_backlog_candidates", "quorvel_propose_backlog_items", "quorvel_remember",
    "quorvel_memory_feedback", "quorvel_set_chat_title", "quorvel_set_build_status",
    "quorvel_set_build_title", "quorvel_record_insight", "quorvel_validate_mermaid_diagram",
};

// Copies the names in listing order, so the result stays valid after the definitions are gone.
std::vector<std::string> names_of(const std::vector<McpToolDefinition>& definitions) {
  std::vector<std::string> names;
  for (const auto& d : definitions) names.push_back(d.name);
  return names;
}

// Returns a reference into the given list, so the list must outlive the result. An unknown name
// throws, which fails the test with that name instead of reading past the end.
const McpToolDefinition& find_tool(const std::vector<McpToolDefinition>& all, const std::string& name) {
  auto it = std::ranges::find(all, name, &McpToolDefinition::name);
  if (it == all.end()) throw std::runtime_error("no tool " + name);
  return *it;
}

// 1-based position of `name` in a listing, 0 when absent.
std::size_t position_of(const std::vector<std::string>& names, const std::string& name) {
  // Adding 1 leaves 0 free to mean "absent", so a missing tool can't be confused with the first
  // one.
  auto it = std::ranges::find(names, name);
  return it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin()) + 1;
}

TEST(ToolCatalogue, FullListingHasAllFiftyFourInCatalogueOrder) {
  auto all = list_tool_definitions();
  // Capacity equal to the catalogue size means that the list was reserved to fit and didn't have
  // to grow while it was filled. It fails when the constant and the real number of tools drift
  // apart.
  EXPECT_EQ(all.capacity(), kCatalogueSize);
  EXPECT_EQ(names_of(all), kCatalogueOrder);
  EXPECT_EQ(names_of(list_tools_for_role(ToolListing::kAllTools)), kCatalogueOrder);
  EXPECT_EQ(list_tool_definitions(), all) << "two calls build equal lists";
}

// Checks the filtered listing in three ways: fixed names at a few indices, no orchestration tool
// in it, and equality with the expected catalogue after the same filter. The fixed names matter
// because the last check uses the membership function itself and would follow a mistake in it.
TEST(ToolCatalogue, AgentListingKeepsTheFortyOneAllowedToolsInCatalogueOrder) {
  auto names = names_of(list_tools_for_role(ToolListing::kAgentSession));
  ASSERT_EQ(names.size(), 41u);
  EXPECT_EQ(names.front(), "quorvel_report_progress");
  // Index 11 is the twelfth tool. In the full catalogue this one is eighteenth, because the six
  // tools before it, from list_tasks to start_stage, are left out for agents.
  EXPECT_EQ(names[11], "quorvel_approve_section");
  EXPECT_EQ(names[12], "quorvel_update_scope");
  EXPECT_EQ(names.back(), "quorvel_validate_mermaid_diagram");
  for (auto orchestration : kOrchestrationTools) {
    EXPECT_EQ(position_of(names, std::string(orchestration)), 0u) << orchestration;
  }
  // The listing is the catalogue filtered, so its order is the catalogue's.
  std::vector<std::string> expected;
  std::ranges::copy_if(kCatalogueOrder, std::back_inserter(expected),
                       [](const std::string& n) { return is_listed_to_agent_sessions(n); });
  EXPECT_EQ(names, expected);

  // Pairs a tool's place in both listings, counted from 1. The difference is the number of
  // orchestration tools before it: 0 up to place 11, then 9 for place 26 (17 for agents), and 13
  // from place 33 on, when all of them have been passed.
  struct Place {
    const char* tool;
    std::size_t agent;  // position in the 41
    std::size_t full;   // position in the 54
  };
  const Place places[] = {
      {"quorvel_loop_back_to_implementation", 11, 11},
      {"quorvel_fetch_external_issue", 18, 27},
      {"quorvel_set_workflow", 19, 28},
      {"quorvel_link_issue", 20, 33},
      {"quorvel_unlink_issue", 21, 34},
      {"quorvel_amend_phase_plan", 17, 26},
      {"quorvel_add_discussion", 22, 35},
      {"quorvel_list_discussions", 24, 37},
      {"quorvel_consolidation_complete", 25, 38},
      {"quorvel_submit_manual_tests", 26, 39},
      {"quorvel_sync_worktree", 30, 43},
      {"quorvel_update_backlog_item", 31, 44},
  };
  for (const auto& p : places) {
    EXPECT_EQ(position_of(names, p.tool), p.agent) << p.tool;
    EXPECT_EQ(position_of(kCatalogueOrder, p.tool), p.full) << p.tool;
  }
}

// Shows that every tool is in exactly one of the two groups. The sets hold 41 and 13 distinct
// names and together give the 54 of the catalogue, so they can't overlap. A new tool that is put
// in neither group fails the comparison.
TEST(ToolCatalogue, AllowListAndOrchestrationToolsSplitTheCatalogue) {
  std::set<std::string> allow(kAgentToolAllowList.begin(), kAgentToolAllowList.end());
  std::set<std::string> orchestration(kOrchestrationTools.begin(), kOrchestrationTools.end());
  EXPECT_EQ(allow.size(), 41u);
  EXPECT_EQ(orchestration.size(), 13u);
  std::set<std::string> both = allow;
  both.insert(orchestration.begin(), orchestration.end());
  EXPECT_EQ(both, std::set<std::string>(kCatalogueOrder.begin(), kCatalogueOrder.end()));
  // Membership is exact: no case folding, no prefixes.
  EXPECT_FALSE(is_listed_to_agent_sessions("QUORVEL_REPORT_PROGRESS"));
  // One letter short, then one trailing space: both would pass a prefix or trimmed comparison.
  EXPECT_FALSE(is_listed_to_agent_sessions("quorvel_report_progres"));
  EXPECT_FALSE(is_listed_to_agent_sessions("quorvel_report_progress "));
  // A real tool of the catalogue, refused because it belongs to the orchestration group.
  EXPECT_FALSE(is_listed_to_agent_sessions("quorvel_list_tasks"));
}

// Walks every property schema (top level and one level down) of every tool.
void for_each_property(const std::vector<McpToolDefinition>& all,
                       const std::function<void(const std::string& where, const json& schema, int depth)>& visit) {
  // Calls the visitor with a readable path for each property: "tool.key" at depth 0,
  // "tool.key.sub" for the fields of an object and "tool.key[].sub" for those of list elements,
  // both at depth 1. It goes no deeper, so the counts taken with it cover these two levels only. A
  // tool without "properties" throws.
  for (const auto& d : all) {
    for (const auto& [key, prop] : d.input_schema.at("properties").items()) {
      std::string where = d.name + "." + key;
      visit(where, prop, 0);
      if (prop.contains("properties")) {
        for (const auto& [k2, p2] : prop.at("properties").items()) visit(where + "." + k2, p2, 1);
      }
      if (prop.contains("items") && prop.at("items").contains("properties")) {
        for (const auto& [k2, p2] : prop.at("items").at("properties").items()) visit(where + "[]." + k2, p2, 1);
      }
    }
  }
}

// Holds for every tool, so a new one is checked without being named here. The totals are exact,
// which makes any added or removed property a deliberate change to this test.
TEST(ToolCatalogue, EverySchemaFollowsTheSharedConventions) {
  auto all = list_tool_definitions();
  // The complete set of schema keywords in use. A keyword outside it fails, which keeps the
  // schemas within a small part of JSON Schema.
  const std::set<std::string> keywords = {"type", "description", "enum", "items", "properties", "required",
                                          "minimum", "maximum", "minItems", "maxItems", "default"};
  std::size_t top_level = 0;
  for (const auto& d : all) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(d.name.starts_with("quorvel_"));
    // The length is counted in characters, not bytes, because some descriptions contain dashes and
    // signs that take several bytes in UTF-8.
    auto length = util::char_count(d.description);
    EXPECT_GE(length, 24u);
    EXPECT_LE(length, 1200u);
    EXPECT_EQ(d.description.find('\n'), std::string::npos);
    const json& schema = d.input_schema;
    ASSERT_TRUE(schema.is_object());
    // Exactly type, properties and required: the last is present even when nothing is required, as
    // an empty list, and no further key may appear at the top.
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema.at("type"), "object");
    ASSERT_TRUE(schema.at("properties").is_object());
    ASSERT_TRUE(schema.at("required").is_array());
    // A required name without a matching property would ask callers for an argument that the
    // schema doesn't describe.
    for (const auto& name : schema.at("required")) EXPECT_TRUE(schema.at("properties").contains(name)) << name;
    top_level += schema.at("properties").size();
  }
  EXPECT_EQ(top_level, 184u);

  std::size_t in_all = 0;
  std::size_t defaults = 0;
  std::size_t without_description = 0;
  for_each_property(all, [&](const std::string& where, const json& prop, int depth) {
    SCOPED_TRACE(where);
    ++in_all;
    EXPECT_LE(depth, 1);
    for (const auto& [key, _] : prop.items()) EXPECT_TRUE(keywords.contains(key)) << key;
    if (prop.contains("default")) ++defaults;
    if (!prop.contains("description")) ++without_description;
    // The type can be a list, such as string or null, so it is compared as a JSON value; reading
    // it as a string would throw for those properties.
    EXPECT_NE(prop.at("type"), "boolean");
    if (prop.contains("items")) {
      const json& items = prop.at("items");
      const json bare_string = {{"type", "string"}};
      const json bare_object = {{"type", "object"}};
      // List elements take one of three forms: a bare string, a bare object, or an object with
      // both its fields and its required list. An object with fields but no required list is
      // rejected.
      bool object_schema = items.at("type") == "object" && items.contains("properties") && items.contains("required");
      EXPECT_TRUE(items == bare_string || items == bare_object || object_schema);
    }
  });
  // With 184 at the top level, this leaves 45 properties one level down.
  EXPECT_EQ(in_all, 229u);
  EXPECT_EQ(defaults, 1u);
  // The five payload fields of the architecture intel and the feedback `items` array.
  EXPECT_EQ(without_description, 6u);
}

// Fixes the fields where similar tools differ, since those differences look like slips and could
// be evened out by mistake. The order in each required list is part of the comparison.
TEST(ToolCatalogue, SchemasOfNoteMatchTheirDefinitions) {
  auto all = list_tool_definitions();
  // Returns a copy of the schema, so the values taken from it below don't depend on a temporary.
  auto schema = [&](const std::string& tool) { return find_tool(all, tool).input_schema; };

  EXPECT_EQ(schema("quorvel_list_tasks"), json::parse(R"({"type":"object","properties":{},"required":[]})"));
  EXPECT_EQ(schema("quorvel_get_project_status"), schema("quorvel_list_tasks"));
  EXPECT_EQ(schema("quorvel_read_task").at("required"), json::array({"id"}));
  EXPECT_EQ(schema("quorvel_request_approval").at("required"),
            json::array({"task_id", "action", "description", "risk_level"}));
  EXPECT_EQ(schema("quorvel_report_progress").at("properties").at("percentage"),
            json::parse(R"({"type":"integer","description":"Completion percentage","minimum":0,"maximum":100})"));
  // The phase of a logged decision starts at 1, while the phase of a progress report has no lower
  // bound. The revision fields of submit_review and update_scope differ in the same way.
  EXPECT_EQ(schema("quorvel_log_decision").at("properties").at("phase").at("minimum"), 1);
  EXPECT_FALSE(schema("quorvel_report_progress").at("properties").at("phase").contains("minimum"));
  EXPECT_EQ(schema("quorvel_sync_worktree").at("properties").size(), 1u);
  EXPECT_EQ(schema("quorvel_set_workflow").at("required"),
            json::array({"task_id", "tier", "template", "stages", "rationale"}));
  EXPECT_EQ(schema("quorvel_set_workflow").at("properties").at("template").at("enum"),
            json::array({"config-change", "bug-fix", "backend-feature", "refactor", "full-feature", "ui-polish"}));
  EXPECT_EQ(schema("quorvel_fetch_external_issue").at("required"), json::array({"source_system", "source_id"}));

  auto review = schema("quorvel_submit_review");
  EXPECT_EQ(review.at("required"), json::array({"task_id", "revision", "verdict", "summary", "automated_checks",
                                                "acceptance_criteria"}));
  EXPECT_EQ(review.at("properties").at("headline_findings").at("maxItems"), 5);
  EXPECT_EQ(review.at("properties").at("change_annotations").at("maxItems"), 100);
  EXPECT_EQ(review.at("properties").at("code_quality_findings").at("items").at("required"),
            json::array({"category", "severity", "file", "line", "description", "suggested_fix"}));
  EXPECT_EQ(review.at("properties").at("revision").at("minimum"), 1);
  EXPECT_FALSE(schema("quorvel_update_scope").at("properties").at("revision").contains("minimum"));

  auto payload = schema("quorvel_update_architecture_intel").at("properties").at("payload");
  // The payload depends on the pass, so no field in it can be required; its diagram may also be
  // null.
  EXPECT_FALSE(payload.contains("required"));
  EXPECT_EQ(payload.at("properties").at("diagram"), json::parse(R"({"type":["string","null"]})"));
  EXPECT_TRUE(payload.at("description").get<std::string>().starts_with("The pass-specific structured payload."));

  auto size = schema("quorvel_update_backlog_item").at("properties").at("size");
  EXPECT_EQ(size.at("type"), json::array({"string", "null"}));
  // Null has to be in the enum as well as in the type, because a value must satisfy both keywords.
  // Without it a size could not be cleared. When items are proposed, the size is a plain string
  // with no null.
  EXPECT_EQ(size.at("enum"), json::array({"xs", "s", "m", "l", "xl", nullptr}));
  EXPECT_EQ(schema("quorvel_propose_backlog_items").at("properties").at("items").at("items").at("properties")
                .at("size").at("type"),
            "string");
  EXPECT_EQ(schema("quorvel_list_backlog_candidates").at("required"), json::array());

  auto importance = schema("quorvel_remember").at("properties").at("importance");
  EXPECT_EQ(importance.at("type"), "number");
  // The JSON library treats 0 and 0.0 as equal when comparing, so the stored kind is checked
  // instead. It decides whether the bound is written with a decimal point in the listing.
  EXPECT_TRUE(importance.at("minimum").is_number_float());
  EXPECT_TRUE(importance.at("maximum").is_number_float());
  EXPECT_FALSE(importance.contains("default"));
  // This is the single default that the count over all schemas expects.
  EXPECT_EQ(schema("quorvel_add_discussion").at("properties").at("artifact_path").at("default"), "task.md");
  auto feedback_items = schema("quorvel_memory_feedback").at("properties").at("items");
  EXPECT_FALSE(feedback_items.contains("description"));
  EXPECT_FALSE(feedback_items.contains("minItems"));
  EXPECT_EQ(schema("quorvel_validate_mermaid_diagram").at("required"), json::array({"source"}));
}

// These texts are what the client's model reads to choose and call a tool, so they are compared to
// the letter. The long one is checked at its start and end only; a change in the middle isn't
// noticed here.
TEST(ToolCatalogue, QuotedDescriptionsAreServedExactly) {
  auto all = list_tool_definitions();
  EXPECT_EQ(find_tool(all, "quorvel_approve_section").description, "Approve a review section");
  EXPECT_EQ(find_tool(all, "quorvel_create_task").description,
            "Create a new task. After creation, use quorvel_start_stage with stage=\"scope\" to begin scoping.");
  EXPECT_EQ(find_tool(all, "quorvel_set_chat_title").input_schema.at("properties").at("title").at("description"),
            "Short descriptive title for the chat (\u226460 characters recommended)");
  const std::string& blocker = find_tool(all, "quorvel_report_blocker").description;
  EXPECT_TRUE(blocker.starts_with("Open an error-tracking ticket on your own behalf when you hit a genuine dead "
                                  "end you cannot get past \u2014 a wall, not a setback."));
  EXPECT_TRUE(blocker.ends_with("The tool returns a confirmation you should relay to the builder, along with any "
                                "workaround you found."));
}

// Clients receive this text, so two calls must give the same bytes. The JSON library sorts object
// keys, which puts "description" first and "name" last in each tool, and "properties" before
// "required" and "type" in each schema. Lists keep the order they were given.
TEST(ToolCatalogue, ListingTextHasSortedKeysAndIsStable) {
  std::string text = tools_list_result(ToolListing::kAllTools).dump();
  EXPECT_EQ(text, tools_list_result(ToolListing::kAllTools).dump());
  json parsed = json::parse(text);
  // The result object holds nothing but the tool list.
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_EQ(parsed.at("tools").size(), 54u);
  for (const auto& tool : parsed.at("tools")) {
    std::string one = tool.dump();
    EXPECT_TRUE(one.starts_with("{\"description\":")) << one.substr(0, 40);
    EXPECT_TRUE(one.ends_with("\"name\":\"" + tool.at("name").get<std::string>() + "\"}"));
    std::string schema = tool.at("inputSchema").dump();
    EXPECT_TRUE(schema.starts_with("{\"properties\":"));
    EXPECT_TRUE(schema.ends_with("\"type\":\"object\"}"));
  }
  EXPECT_EQ(tools_list_result(ToolListing::kAgentSession).at("tools").size(), 41u);
  // The one required list whose order differs from byte order stays as given.
  EXPECT_NE(text.find(R"("required":["task_id","action","description","risk_level"])"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::mcp::tools
