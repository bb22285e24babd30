/*
 * Drives a HeadlessApp the way a shell's caller would, by emitting events, posting work, setting a
 * menu or focusing a window, and then reads back what the app recorded. Each test creates its own
 * app, so recorded events, menus and forced failures do not carry over. Calls that can fail return
 * a result with the text in error(), so the tests assert the failure before they read that text.
 */
#include "platform/shell/headless/headless_app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "state/app_state.hpp"

namespace shell = quorvel::platform::shell;
using shell::MenuItem;
using shell::headless::HeadlessApp;

namespace {

std::vector<MenuItem> file_menu() {
  MenuItem recent{.kind = MenuItem::Kind::Submenu, .id = "open-recent", .text = "Open Recent"};
  recent.children.push_back(MenuItem{.id = "no-recent", .text = "No Recent Projects", .enabled = false});
  MenuItem file{.kind = MenuItem::Kind::Submenu, .id = "file", .text = "File"};
  file.children.push_back(MenuItem{.id = "open-project", .text = "Open Project..."});
  // push_back copies recent, so its own child has to be in place by now; one added later would not
  // reach the returned menu.
  file.children.push_back(recent);
  return {file};
}

}  // namespace

TEST(HeadlessApp, RecordsEventsFromAnyThreadInOrder) {
  auto app = HeadlessApp::create();
  // A failed ASSERT_TRUE leaves only the lambda, so the test body would go on; the size check
  // below then catches the lost event.
  std::thread t([&] { ASSERT_TRUE(app->emit("a", nlohmann::json{{"n", 1}})); });
  // Joining before the next emit is what fixes the order the checks rely on: a, b, a.
  t.join();
  ASSERT_TRUE(app->emit("b", nullptr));
  ASSERT_TRUE(app->emit("a", "two"));
  auto all = app->events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].name, "b");
  // events_named gives the payloads alone, in emit order, and skips the b between them.
  EXPECT_EQ(app->events_named("a"), (std::vector<nlohmann::json>{{{"n", 1}}, "two"}));
  app->clear_events();
  EXPECT_TRUE(app->events().empty());
}

TEST(HeadlessApp, WaitForEventSeesAnEventFromAnotherThread) {
  auto app = HeadlessApp::create();
  // This emit can land before or after the wait begins, so the wait has to accept an event already
  // recorded as well as one still to come.
  std::thread t([&] { (void)app->emit("late", 7); });
  auto got = app->wait_for_event("late", std::chrono::seconds(10));
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
  // Nothing emits this name, so the wait gives up at its 1 ms limit and returns an empty result.
  EXPECT_FALSE(app->wait_for_event("never", std::chrono::milliseconds(1)));
}

TEST(HeadlessApp, FailedEmitRecordsNothing) {
  auto app = HeadlessApp::create();
  app->fail_emit("window gone");
  auto s = app->emit("x", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "window gone");
  EXPECT_TRUE(app->events().empty());
}

TEST(HeadlessApp, PostedWorkRunsOnlyInRunPendingIncludingWorkItPosts) {
  auto app = HeadlessApp::create();
  std::vector<int> order;
  app->post_to_main([&] {
    order.push_back(1);
    // Posted while the queue is being run, this goes behind the 2 that is already waiting. The
    // same run_pending still reaches it, hence the order 1, 2, 3 and a count of 3.
    app->post_to_main([&] { order.push_back(3); });
  });
  app->post_to_main([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(app->run_pending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(app->run_pending(), 0u);
}

TEST(HeadlessApp, AppDataDirIsCreatedAndRemovedWithTheApp) {
  std::filesystem::path dir;
  {
    auto app = HeadlessApp::create();
    auto d = app->app_data_dir();
    ASSERT_TRUE(d);
    dir = *d;
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // The failure is set once the folder exists, and it stays set: both calls below get the same
    // error.
    app->fail_app_data_dir("no home");
    ASSERT_FALSE(app->app_data_dir());
    EXPECT_EQ(app->app_data_dir().error(), "no home");
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(HeadlessApp, MenuReplacementFindsSubmenuByBothIds) {
  auto app = HeadlessApp::create();
  EXPECT_FALSE(app->has_menu());
  // With no menu set, the answer is the no-menu text and not a complaint about either id.
  auto none = app->replace_submenu_items("file", "open-recent", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), shell::kNoMenuText);

  ASSERT_TRUE(app->set_menu(file_menu()));
  EXPECT_TRUE(app->has_menu());
  std::vector<MenuItem> items{MenuItem{.id = "recent:/a", .text = "a"}, MenuItem{.kind = MenuItem::Kind::Separator},
                              MenuItem{.id = "clear-recent", .text = "Clear Recent"}};
  // The new items take the place of the whole child list, so the old no-recent entry can no longer
  // be found afterwards.
  ASSERT_TRUE(app->replace_submenu_items("file", "open-recent", items));
  auto recent = app->find_menu_item("open-recent");
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->children.size(), 3u);
  EXPECT_EQ(recent->children[0].id, "recent:/a");
  EXPECT_FALSE(app->find_menu_item("no-recent"));

  // The error names the id that did not match: here the outer one, although open-recent does exist
  // under file.
  auto bad_top = app->replace_submenu_items("edit", "open-recent", {});
  ASSERT_FALSE(bad_top);
  EXPECT_EQ(bad_top.error(), "Submenu edit not found");
  // A plain item with the submenu's id is not a submenu.
  auto bad_sub = app->replace_submenu_items("file", "open-project", {});
  ASSERT_FALSE(bad_sub);
  EXPECT_EQ(bad_sub.error(), "Submenu open-project not found");
}

TEST(HeadlessApp, ClickMenuReachesTheLatestHandler) {
  auto app = HeadlessApp::create();
  EXPECT_FALSE(app->click_menu("settings"));
  std::vector<std::string> seen;
  app->on_menu_event([&](const std::string&) { seen.push_back("old"); });
  // A second handler replaces the first instead of joining it, so one click adds one entry and
  // "old" is not among them.
  app->on_menu_event([&](const std::string& id) { seen.push_back(id); });
  EXPECT_TRUE(app->click_menu("settings"));
  EXPECT_EQ(seen, (std::vector<std::string>{"settings"}));
}

TEST(HeadlessApp, WindowsFocusCloseAndExitAreRecorded) {
  auto app = HeadlessApp::create();
  EXPECT_EQ(app->window_labels(), (std::vector<std::string>{"main"}));
  EXPECT_EQ(app->focused_window(), "main");
  app->set_focused_window(std::nullopt);
  EXPECT_FALSE(app->focused_window());
  ASSERT_TRUE(app->focus_window("main"));
  EXPECT_EQ(app->focused_window(), "main");
  EXPECT_FALSE(app->focus_window("other"));
  ASSERT_TRUE(app->request_close_window("main"));
  EXPECT_EQ(app->close_requests(), (std::vector<std::string>{"main"}));
  ASSERT_TRUE(app->open_url("https://example.com/"));
  EXPECT_FALSE(app->open_url("file:///etc/passwd"));
  EXPECT_EQ(app->opened_urls(), (std::vector<std::string>{"https://example.com/"}));
  EXPECT_FALSE(app->exit_code());
  // exit returns to the caller and leaves its code to be read, and the restart that follows does
  // not clear that code.
  app->exit(3);
  app->restart();
  EXPECT_EQ(app->exit_code(), 3);
  EXPECT_EQ(app->restart_count(), 1);
}

TEST(HeadlessApp, SharesAGivenState) {
  auto state = std::make_shared<quorvel::state::AppState>();
  auto app = HeadlessApp::create(state);
  // Comparing addresses shows that the app uses the very object it was given and not a copy.
  EXPECT_EQ(&app->state(), state.get());
}
