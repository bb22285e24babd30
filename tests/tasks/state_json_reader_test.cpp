/*
 * Pins down how state.json text is read, down to the wording and position of each refusal. Most
 * cases build a text with with() and hand it to parse_state_json. The others write a file into a
 * temporary directory and go through read_state_json, which also rebuilds a missing stages map
 * from the events and the current stage. A second reader, which keeps only part of each event, is
 * held to the results of the full one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixtures.hpp"
#include "tasks/derive.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::tasks {
namespace {

using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Built from the source root macro, so the fixtures are found whatever directory the tests run in.
const std::filesystem::path kFixtures = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/tasks/fixtures";

// The eight required keys, to which each case appends members.
std::string with(const std::string& extra, const std::string& events = "[]") {
  // The literal stops right after "events":, so the events text must be a whole value and extra
  // must begin with its own comma. with(",\"x\":1") therefore ends in "events":[],"x":1}. Both
  // parts are spliced in unchecked, which lets cases pass malformed text on purpose.
  return R"({"id":"t","status":"active","stage":"scope","phase":0,"totalPhases":1,"createdAt":"c","updatedAt":"u","events":)" +
         events + extra + "}";
}

// Gives "(read)" for a text that was accepted, so an unexpected success shows up as a plain
// mismatch instead of asking a successful result for its error.
std::string error_of(const std::string& text) {
  auto r = parse_state_json(text);
  return r ? "(read)" : r.error();
}

// The reader's message without its position.
std::string message_of(const std::string& text) {
  const std::string e = error_of(text);
  const auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

// Owns its strings, since many of the texts are put together at run time.
struct ErrorCase {
  std::string text;
  std::string message;
};

// Keys match by exact spelling: "Stage" and "total_phases" pass as unknown keys, so the error
// names the required key that is then missing. For an agent actor with neither member, agentType
// is reported before sessionId.
TEST(StateJsonReader, ErrorTexts) {
  // Shared by the cases with an unknown stage status. The order of the names is part of the
  // message.
  const std::string stage_statuses =
      "one of `not_started`, `in_progress`, `awaiting_approval`, `approved`, `changes_requested`, `failed`, `skipped`";
  // The replace calls take the offset from a second with("") of identical content, and the lengths
  // 9 and 8 cover exactly "phase":0 and "id":"t". 4294967296 is 2^32, one above the largest u32.
  // It and -1 are integers of the wrong value, while 2.5 is already the wrong type. A null is
  // refused for a required key but accepted for an optional one, where it still counts as the
  // first occurrence.
  const std::vector<ErrorCase> cases = {
      // Required keys, first missing in table order.
      {R"({"id":"t","status":"a","stage":"s","phase":0,"totalPhases":1,"createdAt":"c","updatedAt":"u"})",
       "missing field `events`"},
      {R"({"status":"a","stage":"s","phase":0,"totalPhases":1,"createdAt":"c","updatedAt":"u"})", "missing field `id`"},
      {R"({"id":"t","Stage":"s","status":"a","phase":0,"totalPhases":1,"createdAt":"c","updatedAt":"u","events":[]})",
       "missing field `stage`"},
      {R"({"id":"t","status":"a","stage":"s","phase":0,"total_phases":1,"createdAt":"c","updatedAt":"u","events":[]})",
       "missing field `totalPhases`"},
      // Duplicates, also after a null.
      {with(R"(,"cancelledAt":null,"cancelledAt":"x")"), "duplicate field `cancelledAt`"},
      {with(R"(,"id":"again")"), "duplicate field `id`"},
      // Types and ranges.
      {with("").replace(with("").find("\"phase\":0"), 9, "\"phase\":-1"), "invalid value: integer `-1`, expected u32"},
      {with("").replace(with("").find("\"phase\":0"), 9, "\"phase\":4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {with("").replace(with("").find("\"phase\":0"), 9, "\"phase\":2.5"),
       "invalid type: floating point `2.5`, expected u32"},
      {with("").replace(with("").find("\"id\":\"t\""), 8, "\"id\":null"), "invalid type: null, expected a string"},
      {with(R"(,"needsArchitecture":"false")"), "invalid type: string \"false\", expected a boolean"},
      {with("", "{}"), "invalid type: map, expected a sequence"},
      {with(R"(,"stageApprovals":{"scope":null})"), "invalid type: null, expected a string"},
      {with(R"(,"stageApprovals":[])"), "invalid type: sequence, expected a map"},
      {with(R"(,"stages":5)"), "invalid type: integer `5`, expected a map"},
      {with(R"(,"loopBackHistory":{})"), "invalid type: map, expected a sequence"},
      {"[1,2]", "invalid type: sequence, expected struct StateJson"},
      {"\"text\"", "invalid type: string \"text\", expected struct StateJson"},
      // Stage records.
      {with(R"(,"stages":{"scope":{}})"), "missing field `status`"},
      {with(R"(,"stages":{"scope":{"status":"Approved"}})"), "unknown variant `Approved`, expected " + stage_statuses},
      {with(R"(,"stages":{"scope":{"status":"not-started"}})"),
       "unknown variant `not-started`, expected " + stage_statuses},
      {with(R"(,"stages":{"scope":{"status":null}})"), "expected value"},
      {with(R"(,"stages":{"scope":{"status":3}})"), "expected value"},
      {with(R"(,"stages":{"scope":{"status":"approved","phaseStatus":"done"}})"),
       "unknown variant `done`, expected one of `running`, `awaiting_approval`, `changes_requested`, `approved`"},
      {with(R"(,"stages":{"scope":{"status":"approved","phaseStatus":true}})"), "expected value"},
      {with(R"(,"stages":{"scope":"approved"})"), "invalid type: string \"approved\", expected struct StageState"},
      {with(R"(,"stages":{"scope":{"status":"approved","revision":-1}})"), "invalid value: integer `-1`, expected u32"},
      // Loop-back entries and actors.
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","occurredAt":"o"}])"), "missing field `actor`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"User"},"occurredAt":"o"}])"),
       "unknown variant `User`, expected `user` or `agent`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"sessionId":"s"},"occurredAt":"o"}])"),
       "missing field `kind`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"agent","agentType":"a"},"occurredAt":"o"}])"),
       "missing field `sessionId`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"agent"},"occurredAt":"o"}])"),
       "missing field `agentType`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"user","kind":"user"},"occurredAt":"o"}])"),
       "duplicate field `kind`"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":5},"occurredAt":"o"}])"),
       "invalid type: integer `5`, expected variant identifier"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":"user","occurredAt":"o"}])"),
       "invalid type: string \"user\", expected internally tagged enum LoopBackActor"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"agent","agentType":1,"sessionId":"s"},"occurredAt":"o"}])"),
       "invalid type: integer `1`, expected a string"},
      {with(R"(,"loopBackHistory":[{"fromStage":"review","reason":"r","actor":{"kind":"agent","agentType":"a","sessionId":"s","sessionId":"t"},"occurredAt":"o"}])"),
       "duplicate field `sessionId`"},
      // The file as a whole.
      {with("") + " {}", "trailing characters"},
      {with("") + "x", "trailing characters"},
      {with(R"(,"unknown":[1,)"), "trailing comma"},  // a malformed value under an unknown key still fails
  };
  // Compares without the position, but prints the full error on failure so the place in the text
  // can be found.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text << "\n  -> " << error_of(c.text);
}

TEST(StateJsonReader, ErrorsCarryThePosition) {
  // Lines and columns count from 1: the second "id" is on the third line, and its opening quote
  // follows two spaces, which gives column 3.
  EXPECT_EQ(error_of("{\n  \"id\": \"t\",\n  \"id\": \"u\"\n}"), "duplicate field `id` at line 3 column 3");
  // rfind with a start of 0 can match only at the beginning, so this is a prefix test that leaves
  // the column number open.
  EXPECT_EQ(error_of("{\n  \"id\": \"t\"\n}").rfind("missing field `status` at line 3 column ", 0), 0u)
      << error_of("{\n  \"id\": \"t\"\n}");
}

TEST(StateJsonReader, DeepNestingFailsWithoutCrashing) {
  // The brackets balance, so nothing but the depth can make this text fail. architectureIntel
  // takes free-form JSON, which lets input decide how deep the reader descends; without a limit, a
  // recursive reader would run out of stack here.
  const std::string deep = with(R"(,"architectureIntel":)" + std::string(100000, '[') + std::string(100000, ']'));
  auto r = parse_state_json(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

// The counterpart of the error table. Unknown keys may repeat, and so may the names inside
// stageApprovals and stages, where the later entry wins, although a repeated known key of a record
// is refused. A null for an optional member reads as if the member were absent.
TEST(StateJsonReader, AcceptedForms) {
  auto r = parse_state_json(with(
      R"(,"unknown":{"a":[1,{"b":null}]},"unknown":7,"cancelledAt":null,"architectureIntel":null,)"
      R"("stageApprovals":{"scope":"1","scope":"2"},"stages":{"scope":{"status":"approved","revision":null,"phaseStatus":null},)"
      R"("x":{"status":"skipped","revision":0},"x":{"status":"failed","failedReason":"boom"}},)"
      R"("loopBackHistory":[{"fromStage":"review","reason":"r","detail":null,"actor":{"sessionId":"s","agentType":"a","kind":"agent"},"occurredAt":"o"},)"
      R"({"fromStage":"release","reason":"r","actor":{"kind":"user","sessionId":5},"occurredAt":"o"}])",
      R"([1,"two",null,{"type":"x","b":1,"a":2,"a":3},2.5,-7])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->cancelled_at);
  EXPECT_FALSE(r->architecture_intel);
  EXPECT_EQ(r->stage_approvals, (StringMap{{"scope", "2"}}));
  ASSERT_TRUE(r->stages);
  // The explicit nulls for revision and phaseStatus leave the same record as a stage holding only
  // its status.
  EXPECT_EQ(r->stages->at("scope"), (StageState{StageStatus::Approved}));
  EXPECT_EQ(r->stages->at("x").status, StageStatus::Failed);  // a repeated stage keeps the later record
  EXPECT_EQ(r->stages->at("x").failed_reason, "boom");
  ASSERT_EQ(r->loop_back_history->size(), 2u);
  // Here kind comes after the other members, so the reader cannot rely on knowing the variant when
  // it meets sessionId and agentType.
  EXPECT_EQ((*r->loop_back_history)[0].actor, LoopBackActor::agent("a", "s"));
  EXPECT_FALSE((*r->loop_back_history)[0].detail);
  // A user actor has no session, so its numeric sessionId is ignored, while a number for an
  // agent's agentType is an error.
  EXPECT_EQ((*r->loop_back_history)[1].actor, LoopBackActor::user());
  // Elements of the log may be JSON values of different kinds, and each keeps its place, including
  // the null.
  ASSERT_EQ(r->events.size(), 6u);
  // Inside an event the later "a" wins, and the members print in sorted order because
  // nlohmann::json stores objects in a sorted map.
  EXPECT_EQ(r->events[3].dump(), R"({"a":3,"b":1,"type":"x"})");
  EXPECT_EQ(r->events[4].dump(), "2.5");
  EXPECT_EQ(r->events[5].dump(), "-7");
  // Whitespace after the closing brace is fine, whereas a second value there is refused as
  // trailing characters.
  EXPECT_TRUE(parse_state_json(with("") + "\n\r\n\t ").has_value());
}

TEST(StateJsonReader, OnlyRequiredKeysReadAndStagesAreRebuilt) {
  TempDir dir;
  write_file(dir.path() / "state.json", with(""));
  auto r = read_state_json(dir.path());
  ASSERT_TRUE(r) << r.error();
  // These test whether the optionals hold a value, so a stored false for needs_architecture would
  // fail the check too.
  EXPECT_FALSE(r->needs_architecture || r->workflow || r->review_payload || r->loop_back_history);
  ASSERT_TRUE(r->stages);
  // The text has no stages key, so the map comes from the rebuild, with one entry for each of the
  // six stages.
  EXPECT_EQ(r->stages->size(), 6u);
}

TEST(StateJsonReader, NullAndUnknownKeysAreGoneAfterTheNextWrite) {
  TempDir dir;
  // The empty stages object matters: a map that is present, even without entries, is not rebuilt,
  // so the final check can find it written back as {}.
  write_file(dir.path() / "state.json", with(R"(,"architectureIntel":null,"cancelledAt":null,"extra":{"k":1},"stages":{})"));
  auto r = read_state_json(dir.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(write_state_json(dir.path(), *r));
  const std::string text = read_file(dir.path() / "state.json");
  EXPECT_EQ(text.find("architectureIntel"), std::string::npos);
  EXPECT_EQ(text.find("cancelledAt"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"stages\": {}"), std::string::npos);
}

TEST(StateJsonReader, LegacyStagesRebuild) {
  TempDir dir;
  // Kept in memory so the test can show below that reading left the file's bytes alone.
  const std::string original = read_file(kFixtures / "state_legacy_review.json");
  write_file(dir.path() / "state.json", original);
  auto r = read_state_json(dir.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->stages);
  const StageMap& s = *r->stages;
  EXPECT_EQ(s.at("scope"), (StageState{StageStatus::Approved, "2025-01-01T01:00:00Z"}));
  EXPECT_EQ(s.at("design"), (StageState{StageStatus::Skipped}));
  EXPECT_EQ(s.at("architecture"), (StageState{StageStatus::Approved, "2025-01-01T03:00:00Z"}));
  // Approved without a time, unlike scope and architecture: the rebuild can settle a status even
  // when it has no approval time to store with it.
  EXPECT_EQ(s.at("implementation"), (StageState{StageStatus::Approved}));
  // Review derives from its events: its agent finished and nothing resumed it.
  EXPECT_EQ(s.at("review"), (StageState{StageStatus::AwaitingApproval}));
  EXPECT_EQ(s.at("release"), (StageState{StageStatus::NotStarted}));
  // Reading does not write.
  EXPECT_EQ(read_file(dir.path() / "state.json"), original);
  // The next write stores the rebuilt map.
  ASSERT_TRUE(write_state_json(dir.path(), *r));
  // This time the map comes from the file, so equality shows that the rebuilt records survive
  // being stored.
  auto again = read_state_json(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stages, r->stages);
}

TEST(StateJsonReader, LegacyRebuildSkippedEventForms) {
  // "to" counts when "skipped_stage" is missing; a non-string "skipped_stage" contributes nothing
  // (and its "to" is not consulted).
  auto read = [](const std::string& events, const std::string& stage) {
    // Each call gets a fresh directory, so the two reads below share no state.
    TempDir dir;
    std::string text = with("", events);
    // 15 is the length of "stage":"scope" with its quotes, so the whole member is swapped for the
    // wanted stage.
    text.replace(text.find("\"stage\":\"scope\""), 15, "\"stage\":\"" + stage + "\"");
    write_file(dir.path() / "state.json", text);
    auto r = read_state_json(dir.path());
    // ASSERT_TRUE returns without a value and cannot be used in a lambda that returns a map. After
    // a failure the empty map goes back to the caller instead.
    EXPECT_TRUE(r) << r.error();
    return r ? *r->stages : StageMap{};
  };
  // The first event skips design through "to". The second has a numeric "skipped_stage", so
  // architecture is not skipped; it counts as approved because it lies before the current stage,
  // but no event supplies a time. implementation is the current stage and has no events of its
  // own, so it stays not started.
  auto s = read(R"([{"type":"stage_skipped","to":"design"},{"type":"stage_skipped","skipped_stage":5,"to":"architecture"}])",
                "implementation");
  EXPECT_EQ(s.at("design").status, StageStatus::Skipped);
  EXPECT_EQ(s.at("architecture").status, StageStatus::Approved);
  EXPECT_FALSE(s.at("architecture").approved_at);
  EXPECT_EQ(s.at("implementation").status, StageStatus::NotStarted);

  // No stage can lie before one that is not in the list, so nothing is taken as approved and the
  // six records keep their defaults.
  auto unknown = read("[]", "shipping");
  ASSERT_EQ(unknown.size(), 6u);
  for (const auto& [name, st] : unknown) EXPECT_EQ(st, StageState{}) << name;
}

TEST(StateJsonReader, LegacyRebuildUsesManualModeForTheCurrentStage) {
  TempDir dir;
  // The event's phase 0 is the same as the phase that with() stores, so it concerns the phase the
  // task is in.
  std::string text = with("", R"([{"type":"manual_tests","phase":0,"timestamp":"t"}])");
  text.replace(text.find("\"stage\":\"scope\""), 15, "\"stage\":\"implementation\"");
  write_file(dir.path() / "state.json", text);
  auto r = read_state_json(dir.path());
  ASSERT_TRUE(r) << r.error();
  // read_state_json is given no mode, and the rebuild derives the current stage as in manual mode,
  // where the finished manual tests leave it waiting for approval.
  EXPECT_EQ(r->stages->at("implementation").status, StageStatus::AwaitingApproval);
}

// The task list's reader keeps of each event only what the derivations read: it must accept and
// refuse every text as the full reader does, and derive the same statuses from what it keeps.
TEST(StateJsonReader, TheDerivingReaderReadsAsTheFullOneAndDerivesTheSame) {
  // Ends after "events":, so each text using it must supply the list and the closing brace. The
  // task is in implementation at phase 1, which makes the phase events below count.
  const std::string impl = R"({"id":"t","status":"active","stage":"implementation","phase":1,"totalPhases":2,)"
                           R"("createdAt":"c","updatedAt":"u","events":)";
  // Mixes events with extra members, elements that are not objects, odd member types such as a
  // phase of 1.0 or -1, and texts that must be refused.
  std::vector<std::string> texts = {
      with("", R"([{"type":"stage_agent_started","stage":"scope","timestamp":"a","session_id":"s"},)"
               R"({"type":"progress","stage":"scope","message":"m","checks":["a",{"b":[1]}]},)"
               R"({"type":"stage_work_complete","stage":"scope","ts":"b"},7,"x",null,[{"type":"y"}]])"),
      // A repeated member of an event: the later one counts.
      with("", R"([{"type":"stage_work_complete","stage":"scope","type":"stage_agent_started","timestamp":"a"}])"),
      with(R"(,"stageApprovals":{"scope":"z"})", R"([{"type":"changes_requested","stage":"scope","timestamp":1}])"),
      impl + R"([{"type":"manual_tests","phase":1,"timestamp":"p"},{"type":"phase_awaiting_approval","phase":1.0}]})",
      impl + R"([{"type":"phase_changes_requested","phase":1,"timestamp":"q"},{"type":"manual_tests","phase":-1}]})",
      // Refused: the log twice, a log that is not a list, a bad member after the log.
      with(R"(,"events":[])", R"([{"type":"x"}])"),
      with("", R"({"type":"x"})"),
      with(R"(,"needsDesign":"no")", R"([{"type":"x"}])"),
      R"({"events":[{"type":"x"}]})",
      R"([1,2])",
      R"({"events":[{"type":)",
  };
  // Adds the stored records as further inputs. The iteration order is unspecified, which does no
  // harm because each text is checked on its own.
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures / "records/state"))
    texts.push_back(read_file(entry.path()));

  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto full = parse_state_json(text);
    auto derived = parse_state_json_for_derivations(text);
    // Checked before either result is used: both must accept or both must refuse, and a refusal
    // must carry the same message and position.
    ASSERT_EQ(bool(full), bool(derived));
    if (!full) {
      EXPECT_EQ(derived.error(), full.error());
      continue;
    }
    // An event may shrink but not vanish, because the comparison below pairs the two logs by
    // index.
    ASSERT_EQ(derived->events.size(), full->events.size());
    for (std::size_t i = 0; i < full->events.size(); ++i) {
      // Builds the expected event from the full one by erasing the members whose keys are not in
      // kDerivedEventKeys. erase returns the next iterator, so the loop advances only when a
      // member stays. Elements that are not objects must match whole.
      nlohmann::json kept = full->events[i];
      if (kept.is_object())
        for (auto it = kept.begin(); it != kept.end();)
          it = std::find(kDerivedEventKeys.begin(), kDerivedEventKeys.end(), it.key()) == kDerivedEventKeys.end() ? kept.erase(it) : std::next(it);
      EXPECT_EQ(derived->events[i], kept) << i;
    }
    // Putting the full log in place leaves only differences outside the events to show up in the
    // serialized text.
    derived->events = full->events;
    // The two fallbacks differ, so a pair of failed serializations does not pass as equal.
    EXPECT_EQ(serialize_state_json(*derived).value_or("?"), serialize_state_json(*full).value_or("!"));
    for (std::string_view mode : {"manual", "autonomous"}) {
      // Parsed again because the events of derived were replaced above; deriving from that copy
      // would compare the full log with itself.
      auto cut = *parse_state_json_for_derivations(text);
      for (std::string_view stage : kStages)
        EXPECT_EQ(derive_current_stage_status(cut, stage, mode), derive_current_stage_status(*full, stage, mode)) << stage;
      // Checks the same agreement for the whole task, once per mode.
      EXPECT_EQ(needs_you_since(cut, mode), needs_you_since(*full, mode)) << mode;
    }
  }
}

// A status has a stored name in snake case and a separate display name. Parsing takes only the
// exact stored spelling, so "Skipped" gives nothing, and the two enums do not share all names:
// in_progress is a stage status but not a phase status.
TEST(StageStatusNames, StoredAndDisplayForms) {
  EXPECT_EQ(to_string(StageStatus::AwaitingApproval), "awaiting_approval");
  EXPECT_EQ(display_name(StageStatus::ChangesRequested), "ChangesRequested");
  EXPECT_EQ(to_string(PhaseStatus::ChangesRequested), "changes_requested");
  EXPECT_EQ(parse_stage_status("skipped"), StageStatus::Skipped);
  EXPECT_EQ(parse_stage_status("Skipped"), std::nullopt);
  EXPECT_EQ(parse_phase_status("running"), PhaseStatus::Running);
  EXPECT_EQ(parse_phase_status("in_progress"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::tasks
