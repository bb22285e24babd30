/*
 * Drives the recent-projects list from its JSON file through to the app menu and the command
 * table, against a headless app. The fixture points the app's data directory into a fresh
 * temporary folder, so a test can plant a file there, call the code, then compare the stored bytes
 * or the menu items. Adding a project has to check the directory, rewrite the file and then
 * refresh the menu, and the tests pin what stays unchanged when one of these steps fails. Tests
 * that look at the menu must install it first, because the lookup result is dereferenced
 * unchecked.
 */
#include "recent/recent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "commands/registry.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"

namespace fs = std::filesystem;
namespace recent = quorvel::recent;
using quorvel::platform::shell::MenuItem;
using quorvel::platform::shell::headless::HeadlessApp;

namespace {

class RecentProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = HeadlessApp::create();
    // mkdtemp overwrites the six X characters in place, so the template has to be a mutable string
    // and not a temporary path.
    std::string tmpl = (fs::temp_directory_path() / "recent-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    // Neither this directory nor its parent exists yet; a test's write() or the program itself has
    // to create them.
    app_->set_app_data_dir(root_ / "data" / "quorvel");
    file_ = root_ / "data" / "quorvel" / "recent-projects.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path project(const std::string& name) {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }

  void install_menu() {
    MenuItem recent_menu{.kind = MenuItem::Kind::Submenu, .id = "open-recent", .text = "Open Recent"};
    recent_menu.children.push_back(MenuItem{.id = "no-recent", .text = "No Recent Projects", .enabled = false});
    MenuItem file{.kind = MenuItem::Kind::Submenu, .id = "file", .text = "File"};
    // push_back copies the submenu, so its placeholder child must be added before this point.
    file.children.push_back(recent_menu);
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(app_->set_menu({file}));
  }
  // Returns a copy, so a test must call it again after each menu change to see the new items.
  std::vector<MenuItem> recent_items() { return app_->find_menu_item("open-recent")->children; }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the program reads it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  // A missing file reads as an empty string, the same as an empty file.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The file as the program writes it.
  static std::string file_text(const std::vector<recent::RecentProject>& projects) {
    if (projects.empty()) return "{\n  \"projects\": []\n}";
    std::string out = "{\n  \"projects\": [\n";
    for (std::size_t i = 0; i < projects.size(); ++i) {
      const auto& p = projects[i];
      // Values are inserted without JSON escaping, so this matches the program's output just for
      // paths and names that hold no quotes, backslashes or control characters.
      out += "    {\n      \"path\": \"" + p.path + "\",\n      \"name\": \"" + p.name + "\",\n      \"openedAt\": \"" +
             p.opened_at + "\"\n    }" + (i + 1 < projects.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}";
  }

  std::shared_ptr<HeadlessApp> app_;
  fs::path root_, file_;
};

// Checks the shape and not the calendar: regex_match must cover the whole string, but month 99
// would pass.
bool is_timestamp(const std::string& s) {
  return std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

}  // namespace

TEST_F(RecentProjects, AddingAgainMovesTheEntryToTheFrontWithANewTime) {
  std::string a = project("a").string(), b = project("b").string();
  // The entry to be added again starts in second place with the older time, so both a move and a
  // new time are needed to pass.
  write(file_, file_text({{b, "b", "2001-01-01T00:00:00Z"}, {a, "a", "2000-01-01T00:00:00Z"}}));
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, a));
  auto list = recent::read_recent_projects_file(*app_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(is_timestamp(list[0].opened_at));
  // The fields have fixed width and run from year to second, so comparing the strings compares the
  // times.
  EXPECT_GT(list[0].opened_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(read(file_), file_text({{a, "a", list[0].opened_at}, {b, "b", "2001-01-01T00:00:00Z"}}));
}

TEST_F(RecentProjects, KeepsTenAndAHandEditedListUntilTheNextAddition) {
  std::vector<recent::RecentProject> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({project("p" + std::to_string(i)).string(), "p" + std::to_string(i), "2000-01-01T00:00:00Z"});
  write(file_, file_text(twelve));
  // Reading does not trim: all twelve entries come back although an addition keeps ten.
  EXPECT_EQ(recent::read_recent_projects_file(*app_), twelve);

  std::string fresh = project("fresh").string();
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, fresh));
  auto list = recent::read_recent_projects_file(*app_);
  std::vector<recent::RecentProject> expected{{fresh, "fresh", list[0].opened_at}};
  // The new entry plus p0 to p8 makes ten, so p9, p10 and p11 drop off the end.
  expected.insert(expected.end(), twelve.begin(), twelve.begin() + 9);
  EXPECT_EQ(read(file_), file_text(expected));
}

TEST_F(RecentProjects, PathsAreComparedByteForByte) {
  std::string app = project("app").string();
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, app));
  // The trailing slash makes this a different path, so it becomes a second entry instead of moving
  // the first, even though both get the name "app".
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, app + "/"));
  auto list = recent::read_recent_projects_file(*app_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, app + "/");
  EXPECT_EQ(list[0].name, "app");
  EXPECT_EQ(list[1].path, app);
  EXPECT_EQ(list[1].name, "app");
}

TEST_F(RecentProjects, RefusesWhatIsNotADirectoryAndChangesNothing) {
  std::string a = project("a").string();
  write(root_ / "plain", "x");
  std::string before = file_text({{a, "a", "2000-01-01T00:00:00Z"}});
  write(file_, before);
  // A missing path and a plain file are refused with the same message.
  for (std::string bad : {(root_ / "missing").string(), (root_ / "plain").string()}) {
    auto result = recent::add_recent_project_internal(*app_, bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Directory does not exist: " + bad);
  }
  EXPECT_EQ(read(file_), before);
}

TEST_F(RecentProjects, ALinkToADirectoryCounts) {
  fs::create_directory_symlink(project("target"), root_ / "link");
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, (root_ / "link").string()));
  // The entry is named after the link, not after the directory it leads to.
  EXPECT_EQ(recent::read_recent_projects_file(*app_)[0].name, "link");
}

TEST_F(RecentProjects, OneBadEntryRejectsTheWholeFile) {
  // The second entry lacks openedAt, and that discards the valid first one too.
  write(file_, R"({"projects":[{"path":"/a","name":"a","openedAt":"x"},{"path":"/b","name":"b"}]})");
  EXPECT_TRUE(recent::read_recent_projects_file(*app_).empty());
  // In turn: no JSON at all, an array at the top level, an object where the array belongs, and a
  // number as a path.
  for (const char* text : {"", "[]", R"({"projects":{}})", R"({"projects":[{"path":1,"name":"a","openedAt":"x"}]})"}) {
    write(file_, text);
    EXPECT_TRUE(recent::read_recent_projects_file(*app_).empty()) << text;
  }
  // Unknown keys are ignored at both levels. Reading also accepts a path that need not exist and a
  // time that is no timestamp.
  write(file_, R"({"projects":[{"path":"/a","name":"a","openedAt":"x","pinned":true}],"v":2})");
  EXPECT_EQ(recent::read_recent_projects_file(*app_), (std::vector<recent::RecentProject>{{"/a", "a", "x"}}));
}

TEST_F(RecentProjects, MenuShowsEntriesSeparatorAndClearOrOnlyTheDisabledPlaceholder) {
  install_menu();
  std::string a = project("a").string(), b = project("b").string();
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, a));
  ASSERT_TRUE(recent::add_recent_project_internal(*app_, b));
  auto items = recent_items();
  // Two projects, newest first, then the separator and the clear item.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "recent:" + b);
  EXPECT_EQ(items[0].text, "b");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].id, "recent:" + a);
  EXPECT_EQ(items[2].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(items[3].id, "clear-recent");
  EXPECT_EQ(items[3].text, "Clear Recent");
  for (const auto& item : items) EXPECT_TRUE(item.shortcut.empty());

  // The menu follows the list passed in; the file has not been emptied beforehand.
  recent::update_recent_menu(*app_, {});
  items = recent_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "no-recent");
  EXPECT_EQ(items[0].text, "No Recent Projects");
  EXPECT_FALSE(items[0].enabled);
}

TEST_F(RecentProjects, StartupFillsTheMenuOnlyFromANonEmptyList) {
  install_menu();
  recent::populate_recent_menu_on_startup(*app_);
  // With no file the list is empty, and the installed placeholder stays as the one child.
  EXPECT_EQ(recent_items().size(), 1u);
  // Nothing creates /w/x, so startup lists an entry without requiring its directory to exist.
  write(file_, file_text({{"/w/x", "x", "2000-01-01T00:00:00Z"}}));
  recent::populate_recent_menu_on_startup(*app_);
  EXPECT_EQ(recent_items()[0].id, "recent:/w/x");
}

TEST_F(RecentProjects, AFailedWriteLeavesTheMenuAlone) {
  install_menu();
  app_->fail_app_data_dir("no data dir");
  auto result = recent::add_recent_project_internal(*app_, project("a").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to resolve app data directory: no data dir");
  // The placeholder surviving shows that the menu is not refreshed ahead of a successful write.
  EXPECT_EQ(recent_items()[0].id, "no-recent");
}

TEST_F(RecentProjects, CommandsReadAddAndClear) {
  install_menu();
  quorvel::commands::Context ctx{app_, app_->state()};
  auto call = [&](const char* name, nlohmann::json body) {
    std::optional<quorvel::commands::Answer> answer;
    EXPECT_TRUE(quorvel::commands::dispatch(quorvel::commands::command_table(), name, &body, ctx,
                                            [&](quorvel::commands::Answer a) { answer = std::move(a); }));
    // Dereferencing here relies on dispatch having run the callback before it returned.
    return *answer;
  };
  // A malformed file reads as an empty list, not as an error, and the addition below then replaces
  // it.
  write(file_, "{ malformed");
  EXPECT_EQ(call("get_recent_projects", nlohmann::json::object())->dump(), "[]");

  std::string a = project("a").string();
  EXPECT_EQ(call("add_recent_project", {{"path", a}})->dump(), "null");
  auto listed = call("get_recent_projects", nlohmann::json::object());
  ASSERT_EQ(listed->size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*listed)[0].items()) keys.push_back(k);
  // The order matters: sorted keys would give name, openedAt, path.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "openedAt"}));

  auto refused = call("add_recent_project", {{"path", (root_ / "nope").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Directory does not exist: " + (root_ / "nope").string());

  EXPECT_EQ(call("clear_recent_projects", nlohmann::json::object())->dump(), "null");
  EXPECT_EQ(read(file_), "{\n  \"projects\": []\n}");
  EXPECT_EQ(recent_items()[0].id, "no-recent");
}

TEST_F(RecentProjects, ClearingWhereNoFileEverExistedCreatesIt) {
  // The write must create the missing data directories as well as the file.
  ASSERT_TRUE(recent::write_recent_projects_file(*app_, {}));
  EXPECT_EQ(read(file_), "{\n  \"projects\": []\n}");
}

struct NameCase {
  const char* path;
  const char* name;
};

class RecentProjectName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecentProjectName, IsTheLastComponentOrTheWholePath) {
  EXPECT_EQ(recent::project_name(GetParam().path), GetParam().name);
}

// Trailing slashes, a final dot and doubled slashes are skipped to reach the last component. The
// root, a lone dot and a path ending in two dots have no such name and give the whole path, as
// does a last component that is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, RecentProjectName,
                         ::testing::Values(NameCase{"/work/app", "app"}, NameCase{"/work/app/", "app"},
                                           NameCase{"/work/app/.", "app"}, NameCase{"/work//app", "app"},
                                           NameCase{"app", "app"}, NameCase{"/", "/"}, NameCase{".", "."},
                                           NameCase{"/work/..", "/work/.."},
                                           NameCase{"/work/\xff\xfe", "/work/\xff\xfe"}));
