/*
 * Runs the commands that add, list and resolve discussions on a fixture task and checks both their
 * answers and the actions.json they leave in the task's directory. Discussions form two levels,
 * top-level entries and replies, and resolving a top-level entry carries over to its open replies.
 * Several tests write the file by hand first, to control ids, times and statuses, then call the
 * commands and read the file back. Calls that change nothing or fail are expected to leave the
 * file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tasks/discussions.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;
namespace fs = std::filesystem;

// Gives each test its own project with one task, "task-d". No actions.json exists until a test
// adds a discussion or writes the file.
class Discussions : public quorvel::testing::ProjectFixture {
 protected:
  // Overriding SetUp replaces the base version, so it has to be called explicitly, and before the
  // task is written into the project.
  void SetUp() override {
    ProjectFixture::SetUp();
    dir_ = write_fixture_task(tasks(), {.id = "task-d"});
  }
  // The default null parent makes a top-level discussion; a reply passes the id of the discussion
  // it answers. Errors are returned in the answer, so tests can compare the message directly.
  commands::Answer add(const std::string& section, const std::string& body, json parent = nullptr) {
    return call("add_discussion", {{"taskId", "task-d"}, {"artifactPath", "task.md"}, {"sectionId", section},
                                   {"parentId", parent}, {"body", body}});
  }
  fs::path dir_;
};

// Listing must cope with a missing file by answering an empty array, and must not create it; the
// first addition does that.
TEST_F(Discussions, FirstAdditionCreatesTheFileWithTheBuildersTopLevelDiscussion) {
  EXPECT_EQ(call("list_discussions", {{"taskId", "task-d"}})->dump(), "[]");
  EXPECT_FALSE(fs::exists(dir_ / "actions.json"));

  auto added = add("scope", " ");  // a single space is text
  ASSERT_TRUE(added) << added.error();
  const json d = *added;
  EXPECT_EQ(d["id"].get<std::string>().size(), 26u);
  const std::string id = d["id"];
  // The id has 26 characters and must contain no capital letters.
  EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << id;
  EXPECT_EQ(d["parentId"], nullptr);
  EXPECT_EQ(d["authorId"], "local_builder");
  EXPECT_EQ(d["authorName"], "Builder");
  EXPECT_EQ(d["status"], "open");
  std::vector<std::string> keys;
  // The keys are read from the answer itself and not from the copy d, because nlohmann::json sorts
  // its keys and would hide the order being checked.
  for (auto& [k, v] : added->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "taskId", "artifactPath", "sectionId", "parentId", "authorId",
                                            "authorName", "body", "status", "createdAt", "updatedAt"}));

  // Compares the raw text, since parsing would lose the layout: two-space indentation, version
  // before improvements before discussions, and no newline at the end.
  const std::string text = read_file(dir_ / "actions.json");
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 2,\n  \"improvements\": [],\n  \"discussions\": [\n    {\n"));
  EXPECT_FALSE(text.ends_with("\n"));
}

// A reply may only point to a top-level discussion, so the id of a reply is refused as a parent.
TEST_F(Discussions, RepliesGoOneLevelDeepAndInputsAreChecked) {
  const std::string top = (*add("scope", "Top"))["id"];
  auto reply = add("scope", "Reply", top);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["parentId"], top);
  EXPECT_EQ(add("scope", "Deeper", (*reply)["id"]).error(),
            "Cannot reply to a reply. Replies must reference a top-level discussion.");
  EXPECT_EQ(add("scope", "x", "").error(), "Discussion not found: ");
  EXPECT_EQ(add("", "x").error(), "section_id is required");
  EXPECT_EQ(add("scope", "").error(), "body is required");
  // Calls the command directly because add always uses "task-d". The left-out parentId is accepted
  // like a null one; the error concerns only the task.
  EXPECT_EQ(call("add_discussion", {{"taskId", "task-none"}, {"artifactPath", ""}, {"sectionId", "s"}, {"body", "b"}}).error(),
            "Task directory not found: task-none");
}

TEST_F(Discussions, ListingFiltersAndSortsByCreationKeepingFileOrderForTies) {
  // The entries stand out of date order, and b2 precedes b1 with the same createdAt, so a sort
  // that is not stable or that falls back to the id could be noticed. The entries also vary in
  // form: parentId missing or null, an unknown status and an extra field, none of which may make
  // the listing fail.
  write_file(dir_ / "actions.json", R"({"version": 2, "improvements": [{"z": 1, "a": [true]}], "discussions": [
    {"id": "c", "taskId": "task-d", "artifactPath": "", "sectionId": "s1", "authorId": "a", "authorName": "A",
     "body": "b", "status": "open", "createdAt": "2025-01-03T00:00:00Z", "updatedAt": "2025-01-03T00:00:00Z"},
    {"id": "a", "taskId": "task-d", "artifactPath": "", "sectionId": "s2", "parentId": null, "authorId": "a",
     "authorName": "A", "body": "b", "status": "resolved", "createdAt": "2025-01-01T00:00:00Z", "updatedAt": "x"},
    {"id": "b2", "taskId": "task-d", "artifactPath": "", "sectionId": "s1", "parentId": "c", "authorId": "a",
     "authorName": "A", "body": "b", "status": "open", "createdAt": "2025-01-02T00:00:00Z", "updatedAt": "x"},
    {"id": "b1", "taskId": "task-d", "artifactPath": "", "sectionId": "s1", "authorId": "a", "authorName": "A",
     "body": "b", "status": "weird", "createdAt": "2025-01-02T00:00:00Z", "updatedAt": "x", "extra": 1}]})");
  // Takes the arguments by value so that taskId can be added. The answer is kept in a local
  // because the loop refers into it; looping over a dereferenced temporary would leave the
  // reference dangling before C++23.
  auto ids = [&](json args) {
    args["taskId"] = "task-d";
    std::vector<std::string> out;
    const auto listed = call("list_discussions", args);
    for (const auto& d : *listed) out.push_back(d["id"]);
    return out;
  };
  EXPECT_EQ(ids(json::object()), (std::vector<std::string>{"a", "b2", "b1", "c"}));
  EXPECT_EQ(ids({{"sectionId", "s1"}}), (std::vector<std::string>{"b2", "b1", "c"}));
  // b1 has the status "weird", which is listed without a filter but does not count as open.
  EXPECT_EQ(ids({{"status", "open"}}), (std::vector<std::string>{"b2", "c"}));
  // A null filter is the same as none: "a" is found although its section is s2.
  EXPECT_EQ(ids({{"status", "resolved"}, {"sectionId", nullptr}}), (std::vector<std::string>{"a"}));

  // An addition keeps improvements of any shape.
  ASSERT_TRUE(add("s3", "new"));
  // The dump shows "a" before "z" because this JSON type sorts keys, so the check covers the
  // content of improvements and not its key order in the file.
  EXPECT_EQ(json::parse(read_file(dir_ / "actions.json"))["improvements"].dump(), R"([{"a":[true],"z":1}])");
}

// The four entries cover the cases of the cascade: the target, an open reply, a reply already
// resolved, and an unrelated top-level discussion.
TEST_F(Discussions, ResolvingATopLevelDiscussionResolvesItsOpenRepliesOnly) {
  write_file(dir_ / "actions.json", R"({"version": 2, "improvements": [], "discussions": [
    {"id": "top", "taskId": "task-d", "artifactPath": "", "sectionId": "s", "authorId": "a", "authorName": "A",
     "body": "b", "status": "open", "createdAt": "t", "updatedAt": "old"},
    {"id": "r1", "taskId": "task-d", "artifactPath": "", "sectionId": "s", "parentId": "top", "authorId": "a",
     "authorName": "A", "body": "b", "status": "open", "createdAt": "t", "updatedAt": "old"},
    {"id": "r2", "taskId": "task-d", "artifactPath": "", "sectionId": "s", "parentId": "top", "authorId": "a",
     "authorName": "A", "body": "b", "status": "resolved", "createdAt": "t", "updatedAt": "kept"},
    {"id": "other", "taskId": "task-d", "artifactPath": "", "sectionId": "s", "authorId": "a", "authorName": "A",
     "body": "b", "status": "open", "createdAt": "t", "updatedAt": "old"}]})");
  auto resolved = call("resolve_discussion", {{"taskId", "task-d"}, {"discussionId", "top"}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["status"], "resolved");
  const json file = json::parse(read_file(dir_ / "actions.json"));
  // The reply resolved along with its parent gets the same time as the parent, whereas r2 was
  // resolved earlier and keeps its own updatedAt.
  const std::string when = (*resolved)["updatedAt"];
  EXPECT_EQ(file["discussions"][1]["status"], "resolved");
  EXPECT_EQ(file["discussions"][1]["updatedAt"], when);
  EXPECT_EQ(file["discussions"][2]["updatedAt"], "kept");
  EXPECT_EQ(file["discussions"][3]["status"], "open");

  // Already resolved: answered as it is, the file untouched.
  const std::string before = read_file(dir_ / "actions.json");
  // The inode is compared as well as the text: writing equal content to a new file and renaming it
  // into place would leave the text the same but change the inode. The word struct is needed
  // because a function named stat exists too.
  struct stat st_before {};
  ::stat((dir_ / "actions.json").c_str(), &st_before);
  auto again = call("resolve_discussion", {{"taskId", "task-d"}, {"discussionId", "top"}});
  ASSERT_TRUE(again) << again.error();
  struct stat st_after {};
  ::stat((dir_ / "actions.json").c_str(), &st_after);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // not replaced
  EXPECT_EQ(read_file(dir_ / "actions.json"), before);
  EXPECT_EQ(call("resolve_discussion", {{"taskId", "task-d"}, {"discussionId", "nope"}}).error(),
            "Discussion not found: nope");
}

// The file is valid JSON but lacks improvements. Reading must fail rather than assume an empty
// list, since writing the file back would then replace what the user has.
TEST_F(Discussions, AMalformedFileFailsEveryOperationAndIsNotRewritten) {
  const std::string bad = R"({"version": 2, "discussions": []})";
  write_file(dir_ / "actions.json", bad);
  // Only the start of the message is compared, so text that follows the reason does not matter.
  const std::string expected = "Failed to parse actions.json: missing field `improvements`";
  EXPECT_TRUE(call("list_discussions", {{"taskId", "task-d"}}).error().starts_with(expected));
  EXPECT_TRUE(add("s", "b").error().starts_with(expected));
  EXPECT_TRUE(call("resolve_discussion", {{"taskId", "task-d"}, {"discussionId", "x"}}).error().starts_with(expected));
  EXPECT_EQ(read_file(dir_ / "actions.json"), bad);
}

}  // namespace
}  // namespace quorvel::tasks
