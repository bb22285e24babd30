// A task made from a chat's insights, the program killed between any two of its steps.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/chats/chats.hpp"
#include "support/killed_at_flush.hpp"
#include "tasks/create_task.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "tasks/task_files.hpp"

namespace quorvel::agents::chats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::write_file;

json promotable_insight(const std::string& id) {
  return json{{"id", id}, {"kind", "finding"}, {"title", "T " + id}, {"summary", "S"}, {"recordedAt", "2026-01-01T00:00:01Z"}};
}

class ChatPromotionKills : public quorvel::testing::ProjectFixture {
 protected:
  fs::path chats() const { return quorvel() / "chats"; }

  // A chat with three insights, none promoted, and no task yet.
  void start_over() {
    fs::remove_all(tasks());
    fs::create_directories(tasks());
    fs::remove_all(chats());
    write_file(chats() / "chat-1.json",
               json{{"chatId", "chat-1"}, {"tabId", "chat-1"}, {"title", "Ideas"}, {"createdAt", "2026-01-01T00:00:00Z"},
                    {"insights", {promotable_insight("i1"), promotable_insight("i2"), promotable_insight("i3")}}}
                   .dump());
  }

  tasks::CreateTaskArgs promote_two() {
    tasks::CreateTaskArgs args;
    args.title = "From the chat";
    args.initial_context = "Brief";
    args.from_chat_id = "chat-1";
    args.from_chat_insight_ids = std::vector<std::string>{"i1", "i3"};
    return args;
  }

  // What the next open settles before the page reads anything.
  void open_again() {
    tasks::finish_interrupted_task_changes(repo(), state());
    tasks::finish_interrupted_task_creations(repo(), std::chrono::system_clock::now() + std::chrono::minutes(1));
    finish_interrupted_chat_promotions(repo(), state());
  }

  json listed(const char* command) {
    auto answer = call(command, json::object());
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(answer->dump()) : json::array();
  }

  json the_chat() {
    for (const json& c : listed("list_chats"))
      if (c["chatId"] == "chat-1") return c;
    ADD_FAILURE() << "the chat is not listed";
    return json::object();
  }

  std::vector<std::string> notes_left() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(chats()))
      // A killed write's own temporary file is swept at an open once it is old enough.
      if (e.path().extension() != ".json" && !util::is_atomic_write_temp_name(e.path().filename().string()))
        names.push_back(e.path().filename().string());
    return names;
  }
};

// Killed anywhere, the next open shows either no task and no insight promoted (the builder can
// promote them again), or the one task with the chat recording it and the two insights: never a
// task the chat does not know of, whose insights it would offer a second time.
TEST_F(ChatPromotionKills, EachInsightEndsUpPromotedOnceWhereverTheCreationWasKilled) {
  bool finished_whole = false;
  int recorded_by_open = 0;
  for (int at = 1; !finished_whole; ++at) {
    SCOPED_TRACE("killed at flush " + std::to_string(at));
    start_over();
    finished_whole = !quorvel::testing::killed_at_flush(at, [&]() -> Status {
      auto made = create_task_from_chat(promote_two(), state());
      if (!made) return fail(made.error());
      return ok();
    });
    const bool made_before_open = [&] {
      for (const auto& e : fs::directory_iterator(tasks()))
        if (fs::exists(e.path() / "task.md") || fs::exists(e.path() / tasks::kTaskChangeNote)) return true;
      return false;
    }();
    const bool recorded_before_open = !read_json(chats() / "chat-1.json").value("promotedTaskIds", json::array()).empty();
    open_again();

    const json tasks_listed = listed("list_tasks");
    const json chat = the_chat();
    EXPECT_TRUE(notes_left().empty());
    if (tasks_listed.empty()) {
      EXPECT_FALSE(made_before_open);
      EXPECT_EQ(chat.value("promotedTaskIds", json::array()), json::array());
      EXPECT_EQ(chat.value("promotedInsightIds", json::array()), json::array());
      continue;
    }
    ASSERT_EQ(tasks_listed.size(), 1u);
    EXPECT_EQ(chat["promotedTaskIds"], json::array({tasks_listed[0]["id"]})) << "a task the chat does not know of";
    EXPECT_EQ(chat["promotedInsightIds"], json::array({"i1", "i3"}));
    if (!recorded_before_open) ++recorded_by_open;
  }
  // Some kills came after the task was made and before the chat recorded it: the open did.
  EXPECT_GT(recorded_by_open, 0);
}

// An unknown chat is refused before a task is made, and a promotion whose creation fails leaves
// neither a task nor a note.
TEST_F(ChatPromotionKills, ARefusedPromotionMakesNoTaskAndLeavesNoNote) {
  start_over();
  auto args = promote_two();
  args.from_chat_id = "chat-gone";
  auto refused = create_task_from_chat(args, state());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "chat_id not found: chat-gone");

  args = promote_two();
  args.images = std::vector<std::string>{"data:image/png;base64,not base64"};
  auto failed = create_task_from_chat(args, state());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to decode image 1: ")) << failed.error();
  EXPECT_TRUE(notes_left().empty());
  EXPECT_EQ(the_chat().value("promotedInsightIds", json::array()), json::array());
  open_again();
  EXPECT_EQ(listed("list_tasks"), json::array());
  EXPECT_EQ(the_chat().value("promotedInsightIds", json::array()), json::array());
}

}  // namespace
}  // namespace quorvel::agents::chats
