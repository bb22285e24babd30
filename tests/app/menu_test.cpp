/*
 * Builds the application menu on a headless app and clicks items by id, then looks at what came
 * out: events for the page, requests to close a window, or a changed list of recent projects. The
 * click tests go through `app_with_menu`, which connects the menu to its handler as a running
 * program would. Since the app records events and close requests, a test can also show that a
 * click did nothing.
 */
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/shell/headless/headless_app.hpp"
#include "recent/recent.hpp"
#include "state/app_state.hpp"

#include "support/fixtures.hpp"

namespace shell = quorvel::platform::shell;
using shell::MenuItem;
using shell::headless::HeadlessApp;

namespace {

// An app with the menu set and its clicks passed to `handle_menu_event`. The callback holds a
// plain pointer, as a shared one stored inside the app would keep the app alive for good.
std::shared_ptr<HeadlessApp> app_with_menu() {
  auto app = HeadlessApp::create();
  auto menu = quorvel::app::build_menu(*app);
  EXPECT_TRUE(menu);
  EXPECT_TRUE(app->set_menu(*menu));
  app->on_menu_event([raw = app.get()](const std::string& id) { quorvel::app::handle_menu_event(*raw, id); });
  return app;
}

// Flattens one level of a menu into short texts, so order and kind are compared together: "-" for
// a separator, "std:" and the name for a standard item, and the plain id for the rest, submenus
// included.
std::vector<std::string> ids_of(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    switch (i.kind) {
      case MenuItem::Kind::Separator: out.push_back("-"); break;
      case MenuItem::Kind::Standard: out.push_back("std:" + i.standard); break;
      default: out.push_back(i.id);
    }
  }
  return out;
}

using quorvel::testing::read_file;

}  // namespace

TEST(Menu, BuildsTheFourSubmenusInOrder) {
  auto app = HeadlessApp::create();
  auto bar = quorvel::app::build_menu(*app);
  ASSERT_TRUE(bar);
  // Asserted rather than expected, since the lines below index into the bar.
  ASSERT_EQ(bar->size(), 4u);
  EXPECT_EQ(ids_of(*bar), (std::vector<std::string>{"quorvel", "file", "edit", "window"}));
  EXPECT_EQ((*bar)[0].text, "quorvel>");
  EXPECT_EQ(ids_of((*bar)[0].children),
            (std::vector<std::string>{"std:about", "-", "settings", "-", "std:hide", "-", "std:quit"}));
  EXPECT_EQ((*bar)[0].children[0].text, "About quorvel>");
  EXPECT_EQ((*bar)[0].children[2].shortcut, "CmdOrCtrl+,");
  EXPECT_EQ((*bar)[0].children[6].text, "Quit quorvel>");
  EXPECT_EQ(ids_of((*bar)[1].children), (std::vector<std::string>{"open-project", "open-new-window", "-",
                                                                  "open-recent", "-", "close-tab", "close-window"}));
  EXPECT_EQ((*bar)[1].children[1].shortcut, "CmdOrCtrl+Shift+O");
  EXPECT_EQ((*bar)[1].children[6].shortcut, "CmdOrCtrl+Shift+W");
  // Index 3 is "open-recent" in the list checked above. With no projects it holds one disabled
  // placeholder instead of being empty.
  const MenuItem& recent = (*bar)[1].children[3];
  EXPECT_EQ(recent.kind, MenuItem::Kind::Submenu);
  ASSERT_EQ(recent.children.size(), 1u);
  EXPECT_EQ(recent.children[0].id, "no-recent");
  EXPECT_EQ(recent.children[0].text, "No Recent Projects");
  EXPECT_FALSE(recent.children[0].enabled);
  EXPECT_EQ(ids_of((*bar)[2].children), (std::vector<std::string>{"std:undo", "std:redo", "-", "std:cut", "std:copy",
                                                                  "std:paste", "std:select_all"}));
  EXPECT_EQ(ids_of((*bar)[3].children),
            (std::vector<std::string>{"std:minimize", "std:maximize", "-", "std:fullscreen"}));
  EXPECT_EQ((*bar)[3].children[1].text, "Zoom");
}

struct EventCase {
  std::string id;
  std::string event;  // empty: nothing is sent
  nlohmann::json payload;
};

// Found by GoogleTest when it prints a parameter, so a failing case shows its id in quotes instead
// of raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << '"' << c.id << '"'; }

class MenuEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(MenuEvents, ClickSendsItsEvent) {
  const auto& c = GetParam();
  auto app = app_with_menu();
  // The click itself must succeed even for ids that send nothing, so the silent cases show that
  // the handler ignored the id, not that the click failed.
  ASSERT_TRUE(app->click_menu(c.id));
  auto events = app->events();
  if (c.event.empty()) {
    EXPECT_TRUE(events.empty());
  } else {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    // For items without data the expected payload is nullptr, which compares as a JSON null.
    EXPECT_EQ(events[0].payload, c.payload);
  }
  EXPECT_TRUE(app->close_requests().empty());
}

// The "recent:" prefix is taken off once and the rest is passed on as it stands: "recent:recent:x"
// gives "recent:x", and "recent:" alone gives an empty path. Spaces and non-ASCII letters in a
// path stay unchanged.
INSTANTIATE_TEST_SUITE_P(
    Ids, MenuEvents,
    ::testing::Values(EventCase{"settings", "menu:settings", nullptr},
                      EventCase{"open-project", "menu:open-project", nullptr},
                      EventCase{"open-new-window", "menu:open-new-window", nullptr},
                      EventCase{"close-tab", "menu:close-tab", nullptr},
                      EventCase{"recent:/work/my app/ünïcode", "menu:open-recent", "/work/my app/ünïcode"},
                      EventCase{"recent:", "menu:open-recent", ""},
                      EventCase{"recent:recent:x", "menu:open-recent", "recent:x"},
                      // Exact, case-sensitive comparisons; standard items and the placeholder send nothing.
                      EventCase{"Settings", "", nullptr}, EventCase{"settings ", "", nullptr},
                      EventCase{"Recent:/a", "", nullptr}, EventCase{"no-recent", "", nullptr},
                      EventCase{"open-recent", "", nullptr}, EventCase{"file", "", nullptr},
                      EventCase{"", "", nullptr}));

TEST(Menu, CloseTabWithoutAFocusedWindowSendsNothing) {
  auto app = app_with_menu();
  // The same id sends its event in the cases above, where the focus is left as the app was
  // created; here only the focus differs.
  app->set_focused_window(std::nullopt);
  app->click_menu("close-tab");
  EXPECT_TRUE(app->events().empty());
}

TEST(Menu, CloseWindowClosesOnlyTheFocusedWindow) {
  auto app = app_with_menu();
  app->set_windows({"main", "other"});
  app->set_focused_window("other");
  app->click_menu("close-window");
  EXPECT_EQ(app->close_requests(), (std::vector<std::string>{"other"}));
  EXPECT_TRUE(app->events().empty());

  app->set_focused_window(std::nullopt);
  app->click_menu("close-window");
  // Requests add up over the test, so a count still at 1 means that the second click, without a
  // focused window, asked for nothing.
  EXPECT_EQ(app->close_requests().size(), 1u);
}

TEST(Menu, ClearRecentEmptiesTheFileAndTheSubmenu) {
  auto app = app_with_menu();
  auto dir = app->app_data_dir();
  ASSERT_TRUE(dir);
  // A filled list is needed first: the menu as built offers just the placeholder, and
  // "clear-recent" appears along with the entries.
  quorvel::recent::update_recent_menu(*app, {{"/a", "a", "2026-01-01T00:00:00Z"}});
  ASSERT_TRUE(app->find_menu_item("clear-recent"));

  app->click_menu("clear-recent");
  // Compared as exact text, so the two-space indent and the lack of a final newline are part of
  // what is checked.
  EXPECT_EQ(read_file(*dir / "recent-projects.json"), "{\n  \"projects\": []\n}");
  auto recent = app->find_menu_item("open-recent");
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->children.size(), 1u);
  EXPECT_EQ(recent->children[0].id, "no-recent");
  EXPECT_TRUE(app->events().empty());
}

TEST(Menu, ClearRecentThatCannotWriteLeavesTheSubmenu) {
  auto app = app_with_menu();
  quorvel::recent::update_recent_menu(*app, {{"/a", "a", "2026-01-01T00:00:00Z"}});
  // Set after the submenu was filled, so the failure meets the clearing alone. The entry must then
  // stay, because the stored list could not be emptied and the menu would otherwise show something
  // else than the file.
  app->fail_app_data_dir("no data directory");
  app->click_menu("clear-recent");
  auto recent = app->find_menu_item("open-recent");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->children.front().id, "recent:/a");
}
