/*
 * Runs the backlog store against real files in a temporary project: numbering, listing, reading,
 * updating, deleting and capturing items. An item lives in `<id>.md`, so most tests put files in
 * place directly, call one store function, then read the folder back to see what was stored or
 * left alone. Failures come back as values whose text is compared. The threaded tests share one
 * folder between writers and check that no capture and no field change is lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "backlog/capture.hpp"
#include "backlog/item_fixture.hpp"
#include "backlog/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A set-up project: its `.quorvel/` is there (the backlog never makes it).
class BacklogStore : public ::testing::Test {
 protected:
  BacklogStore() { fs::create_directories(tmp_.path() / ".quorvel"); }
  fs::path folder() const { return tmp_.path() / ".quorvel" / "backlog"; }

  // Stores a pending item directly, without going through the store's own write path, and returns
  // it so that a test can alter it and write it again. The raw text is derived from the id, which
  // lets a test recognise it after an update.
  BacklogItem write(const std::string& id, const std::string& created_at, const std::string& title = "T") {
    BacklogItem item;
    item.id = id;
    item.raw_text = "raw " + id;
    item.title = title;
    item.type = "task";
    item.grooming_status = "pending";
    item.created_at = created_at;
    fs::create_directories(folder());
    write_file(folder() / (id + ".md"), serialize_item(item).value());
    return item;
  }

  // gtest builds a new fixture for each test, so every test begins without a backlog folder and
  // with numbering at 1.
  testing::TempDir tmp_;
};

// The next number is one more than the highest found in an `.md` item name, or 1 when the folder
// is missing. 99999999999 does not fit in 32 bits and is passed over, the `.txt` file is ignored,
// and `+20` counts as 20, which gives 21.
TEST_F(BacklogStore, NextSequenceLooksOnlyAtItemNames) {
  EXPECT_EQ(next_sequence(folder()), 1u);
  write_file(folder() / "bli-fix-7.md", "x");
  write_file(folder() / "bli-add-dark-mode-12.md", "x");
  write_file(folder() / "notes.md", "x");
  write_file(folder() / "bli-notes.md", "x");
  write_file(folder() / "bli-big-99999999999.md", "x");
  write_file(folder() / "bli-plus-+20.md", "x");
  write_file(folder() / "bli-md-30.txt", "x");
  EXPECT_EQ(next_sequence(folder()), 21u);
}

TEST_F(BacklogStore, ListsNewestFirstAndSkipsWhatDoesNotRead) {
  write("bli-a-1", "2026-03-01T00:00:00Z");
  write("bli-b-2", "2026-03-02T00:00:00Z");
  write("bli-c-3", "2026-03-01T12:00:00Z");
  write_file(folder() / "bli-broken-4.md", "---\nid: bli-broken-4\n---\nno createdAt\n");
  // The inner call also stores bli-d-5 under its own name, so `other.md` is a second copy; the
  // item must still be listed once.
  write_file(folder() / "other.md", serialize_item(write("bli-d-5", "2026-01-01T00:00:00Z")).value());
  std::vector<std::string> ids;
  for (const BacklogItem& item : list_items_in_dir(folder())) ids.push_back(item.id);
  // The creation time decides the order, not the number: bli-c-3 from noon on 1 March comes before
  // bli-a-1 from midnight that day.
  EXPECT_EQ(ids, (std::vector<std::string>{"bli-b-2", "bli-c-3", "bli-a-1", "bli-d-5"}));
  EXPECT_TRUE(list_items_in_dir(tmp_.path() / "missing").empty());
}

// An item file copied under another item's name (or crafted to name another item) is left out;
// the item it names keeps its own row and title.
TEST_F(BacklogStore, AnItemStoredUnderAnotherNameIsLeftOut) {
  struct File {
    std::string name;  // `<name>.md`
    std::string id;    // the id in its front matter
    std::string title;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> listed;  // (id, title), newest first
  } cases[] = {
      {"a matching item is listed", {{"bli-a-1", "bli-a-1", "Original"}}, {{"bli-a-1", "Original"}}},
      {"a whole copy under another name",
       {{"bli-a-1", "bli-a-1", "Original"}, {"bli-b-2", "bli-a-1", "Original"}},
       {{"bli-a-1", "Original"}}},
      {"a crafted file naming an existing item, newer than it",
       {{"bli-a-1", "bli-a-1", "Original"}, {"bli-c-3", "bli-a-1", "Impostor"}},
       {{"bli-a-1", "Original"}}},
      {"a file naming an item that is not there",
       {{"bli-a-1", "bli-a-1", "Original"}, {"bli-d-4", "bli-gone-9", "Orphan"}},
       {{"bli-a-1", "Original"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the previous case would otherwise be listed in this one.
    fs::remove_all(folder());
    int day = 0;
    for (const File& f : c.files) {
      BacklogItem item;
      item.id = f.id;
      item.title = f.title;
      item.type = "task";
      item.grooming_status = "pending";
      // Each later file is a day newer, so a wrongly named second file would come first if it were
      // listed. The single digit after the 0 holds for up to nine files in a case.
      item.created_at = "2026-03-0" + std::to_string(++day) + "T00:00:00Z";
      write_file(folder() / (f.name + ".md"), serialize_item(item).value());
    }
    std::vector<std::pair<std::string, std::string>> listed;
    for (const BacklogItem& item : list_items_in_dir(folder())) listed.emplace_back(item.id, item.title);
    EXPECT_EQ(listed, c.listed);
  }
}

// Another builder can commit an item as a link to a file anywhere on this builder's disk: it is
// skipped like an unreadable item, never shown and never replaced by a copy of what it points at.
TEST_F(BacklogStore, ItemsLinkedOutOfTheProjectAreSkippedAndNeverWrittenThrough) {
  testing::TempDir elsewhere;
  // The 2030 date would put this item at the top of the list if either link to it were followed.
  testing::write_item(elsewhere.path(), "x", "2030-01-01T00:00:00Z", "pending");  // reads as an item
  const std::string secret_text = read_file(elsewhere.path() / "x.md");
  BacklogItem linked_in = write("bli-good-1", "2026-01-01T00:00:00Z");
  // The id has to equal the link's name, or the listing would leave the item out for being stored
  // under another name.
  linked_in.id = "bli-inside-3";  // the item the in-project link below stands for
  write_file(tmp_.path() / "docs/item.md", serialize_item(linked_in).value());
  fs::create_symlink(elsewhere.path() / "x.md", folder() / "bli-evil-1.md");
  // The same target through a relative path, so that absolute and relative links are both covered.
  fs::create_symlink(fs::relative(elsewhere.path() / "x.md", folder()), folder() / "bli-evil-2.md");
  fs::create_symlink("../../docs/item.md", folder() / "bli-inside-3.md");  // within the project: read

  std::vector<std::string> titles;
  for (const BacklogItem& item : list_items_in_dir(folder())) titles.push_back(item.title);
  // Both remaining items have the title `T` and the same creation time, so comparing titles does
  // not depend on how the tie is ordered.
  EXPECT_EQ(titles, (std::vector<std::string>{"T", "T"}));

  for (const char* id : {"bli-evil-1", "bli-evil-2"}) {
    SCOPED_TRACE(id);
    const fs::path link = folder() / (std::string(id) + ".md");
    // The message names the link as well as the file it resolves to, hence the canonical path in
    // the brackets.
    const std::string refused = std::string("Failed to read backlog item ") + id + ": Refusing to read " + link.string() +
                                ": it leads outside the project (" + fs::canonical(elsewhere.path() / "x.md").string() + ")";
    EXPECT_EQ(read_item_in_dir(folder(), id).error(), refused);
    ItemChanges changes;
    changes.title = "Edited";
    // The update gives the read error, so it stops at reading the item and never gets as far as
    // writing.
    EXPECT_EQ(update_item_in_dir(folder(), id, changes).error(), refused);
    // Replacing the file by a rename would have left a regular file here in place of the link.
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(read_file(elsewhere.path() / "x.md"), secret_text);
}

// The form of the id is checked before the disk is touched: `nope` is refused as an id, while the
// well-formed bli-gone-1 gets as far as the system's own error.
TEST_F(BacklogStore, ReadErrors) {
  EXPECT_EQ(read_item_in_dir(folder(), "nope").error(), "Invalid backlog item ID: nope");
  EXPECT_EQ(read_item_in_dir(folder(), "bli-gone-1").error(),
            "Failed to read backlog item bli-gone-1: No such file or directory (os error 2)");
  write_file(folder() / "bli-bad-2.md", "no front matter");
  EXPECT_EQ(read_item_in_dir(folder(), "bli-bad-2").error(), "Missing frontmatter open delimiter");
}

TEST_F(BacklogStore, UpdateAppliesEachKindOfChange) {
  BacklogItem before = write("bli-a-1", "2026-03-01T00:00:00Z");
  // An epic has to be stored first, or clearing it below would prove nothing.
  before.epic = "Old";
  write_file(folder() / "bli-a-1.md", serialize_item(before).value());

  ItemChanges changes;
  changes.title = "";
  changes.type = "feature";  // stored as sent
  // An empty optional is a change in its own right and removes the field, unlike a field that is
  // never set in `changes`, which keeps its stored value. The empty string given to `module` is
  // stored as an empty string.
  changes.epic = std::optional<std::string>();  // cleared
  changes.module = std::optional<std::string>("");
  changes.size = std::optional<std::string>(" M ");
  changes.labels = std::vector<std::string>{"ui", ""};
  // Entries are trimmed, then blanks, repeats and the item's own id are dropped, so five entries
  // leave two. Labels get no such treatment and keep their empty entry.
  changes.depends_on = std::vector<std::string>{" bli-b-1 ", "", "bli-b-1", "bli-a-1", "bli-c-2"};
  auto updated = update_item_in_dir(folder(), "bli-a-1", changes);
  ASSERT_TRUE(updated) << updated.error();
  auto read = read_item_in_dir(folder(), "bli-a-1");
  ASSERT_TRUE(read);
  // The returned item has to equal what a fresh read gives, so callers can use it without reading
  // again.
  EXPECT_EQ(*read, *updated);
  EXPECT_EQ(read->title, "");
  EXPECT_EQ(read->type, "feature");
  EXPECT_FALSE(read->epic);
  EXPECT_EQ(read->module, std::optional<std::string>(""));
  EXPECT_EQ(read->size, std::optional<std::string>("m"));
  EXPECT_EQ(read->labels, (std::vector<std::string>{"ui", ""}));
  EXPECT_EQ(read->depends_on, (std::vector<std::string>{"bli-b-1", "bli-c-2"}));
  EXPECT_EQ(read->raw_text, "raw bli-a-1");
  EXPECT_EQ(read->grooming_status, "pending");
}

TEST_F(BacklogStore, FailedUpdateLeavesTheFileAsItWas) {
  write("bli-a-1", "2026-03-01T00:00:00Z");
  const std::string before = read_file(folder() / "bli-a-1.md");
  ItemChanges bad_size;
  // A valid change travels with the bad one: if fields were stored one by one, the new title would
  // reach the file before the size is refused.
  bad_size.title = "changed";
  bad_size.size = std::optional<std::string>("medium");
  EXPECT_EQ(update_item_in_dir(folder(), "bli-a-1", bad_size).error(),
            "Invalid backlog item size `medium`. Must be one of: xs, s, m, l, xl");
  ItemChanges bad_dependency;
  bad_dependency.title = "changed";
  // The first id is valid and only the second is refused, for its capitals, so one bad entry
  // rejects the whole list.
  bad_dependency.depends_on = std::vector<std::string>{"bli-ok-1", "BLI-A-1"};
  EXPECT_EQ(update_item_in_dir(folder(), "bli-a-1", bad_dependency).error(), "Invalid backlog item ID: BLI-A-1");
  EXPECT_EQ(read_file(folder() / "bli-a-1.md"), before);
}

// A backlog folder committed as a link out of the project can be read but is never written.
TEST_F(BacklogStore, WriteFailureNamesTheItem) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(outside, folder());
  // The fixture writes straight through the link, which gives the store an item to read; only the
  // store's own writes are refused.
  write("bli-a-1", "2026-03-01T00:00:00Z");
  ItemChanges changes;
  changes.title = "x";
  auto updated = update_item_in_dir(folder(), "bli-a-1", changes);
  ASSERT_FALSE(updated);
  // `rfind` with position 0 tests for a prefix, so the rest of the message, which depends on the
  // temporary path, is not pinned.
  EXPECT_EQ(updated.error().rfind("Failed to write backlog item bli-a-1: Refusing to write ", 0), 0u) << updated.error();
  EXPECT_EQ(read_item_in_dir(folder(), "bli-a-1")->title, "T");
  auto captured = capture_item_in_dir(folder(), "idea");
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().rfind("Failed to write backlog item: Refusing to write ", 0), 0u) << captured.error();
  EXPECT_EQ(list_items_in_dir(folder()).size(), 1u);
}

TEST_F(BacklogStore, DeleteRemovesOnlyAnExistingItem) {
  write("bli-a-1", "2026-03-01T00:00:00Z");
  EXPECT_TRUE(delete_item_in_dir(folder(), "bli-a-1"));
  EXPECT_FALSE(fs::exists(folder() / "bli-a-1.md"));
  // Deleting an item a second time is an error, not a silent success.
  EXPECT_EQ(delete_item_in_dir(folder(), "bli-a-1").error(),
            "Failed to delete backlog item bli-a-1: No such file or directory (os error 2)");
  EXPECT_EQ(delete_item_in_dir(folder(), "").error(), "Backlog item ID must not be empty");
}

TEST_F(BacklogStore, CaptureWritesThePasteAndNumbersAcrossSlugs) {
  auto first = capture_item_in_dir(folder(), "\n\n  Fix login button on mobile  \nIt breaks.");
  ASSERT_TRUE(first) << first.error();
  // The title is the first line with text, trimmed, and the slug takes its first three words.
  EXPECT_EQ(first->id, "bli-fix-login-button-1");
  EXPECT_EQ(first->title, "Fix login button on mobile");
  EXPECT_EQ(first->type, "task");
  EXPECT_EQ(first->grooming_status, "pending");
  // Skips the 5 characters of the closing delimiter and the blank line after it. The opening
  // delimiter is not matched, since a field follows it directly. The paste is stored with its
  // leading blank lines, plus a final newline.
  EXPECT_EQ(read_file(folder() / "bli-fix-login-button-1.md").substr(read_file(folder() / "bli-fix-login-button-1.md").find("---\n\n") + 5),
            "\n\n  Fix login button on mobile  \nIt breaks.\n");
  // Reading drops the leading blank lines and the final newline but keeps the indentation of the
  // first line.
  EXPECT_EQ(read_item_in_dir(folder(), first->id)->raw_text, "  Fix login button on mobile  \nIt breaks.");
  auto second = capture_item_in_dir(folder(), "Dark mode");
  ASSERT_TRUE(second);
  // The number runs across the whole folder, so a different slug still gets 2 and not 1.
  EXPECT_EQ(second->id, "bli-dark-mode-2");
  EXPECT_EQ(capture_item_in_dir(folder(), " \t\n ").error(), "Cannot create a backlog item from empty text");
  // The refused blank capture used up no number.
  EXPECT_EQ(next_sequence(folder()), 3u);
}

// Two windows capturing the same idea at the same moment: each gets its own file.
TEST_F(BacklogStore, SimultaneousCapturesLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> writers;
  // Sized before the threads start, and each thread appends only to its own list, so no lock is
  // needed.
  std::vector<std::vector<std::string>> ids(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    // `w` is copied because the loop goes on changing it; everything else is captured by reference
    // and outlives the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // The slug keeps three words, `same-idea-from`, and so leaves out the writer's number: all
        // the threads compete for the same file names.
        auto item = capture_item_in_dir(folder(), "Same idea from writer " + std::to_string(w));
        if (item) ids[w].push_back(item->id);
      }
    });
  }
  for (auto& t : writers) t.join();
  // A set folds repeated ids together, so 8 * 5 = 40 entries show both that each capture succeeded
  // and that no id was given out twice.
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(list_items_in_dir(folder()).size(), static_cast<std::size_t>(kWriters * kEach));
  // Catches temporary files left behind in the folder under another kind of name.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_TRUE(entry.path().filename().string().starts_with("bli-")) << entry.path();
}

// The builder edits one field while the groomer or an agent's tool writes another: each writer's
// value stays in the file until that writer changes it again, whichever wrote last.
TEST_F(BacklogStore, SimultaneousChangesOfDifferentFieldsLoseNeither) {
  const std::string id = "bli-shared-1";
  write(id, "2026-03-01T00:00:00Z");
  constexpr int kRounds = 150;
  // One writer owns one field: `set` puts a value into a change, `get` reads the same field back
  // from an item, and `prefix` makes its values recognisable.
  struct Writer {
    std::function<void(ItemChanges&, const std::string&)> set;
    std::function<std::string(const BacklogItem&)> get;
    std::string prefix;
  };
  const std::vector<Writer> writers_spec = {
      {[](ItemChanges& c, const std::string& v) { c.title = v; }, [](const BacklogItem& i) { return i.title; }, "title "},
      {[](ItemChanges& c, const std::string& v) { c.epic = v; }, [](const BacklogItem& i) { return i.epic.value_or(""); }, "epic "},
      {[](ItemChanges& c, const std::string& v) { c.labels = std::vector<std::string>{v}; },
       [](const BacklogItem& i) { return i.labels.empty() ? std::string() : i.labels.front(); }, "label "},
  };
  std::vector<std::vector<std::string>> lost(writers_spec.size());
  std::vector<std::thread> writers;
  for (std::size_t w = 0; w < writers_spec.size(); ++w) {
    writers.emplace_back([&, w] {
      const Writer& me = writers_spec[w];
      for (int k = 0; k < kRounds; ++k) {
        const std::string value = me.prefix + std::to_string(k);
        ItemChanges changes;
        me.set(changes, value);
        if (auto done = update_item_in_dir(folder(), id, changes); !done) {
          lost[w].push_back(value + ": " + done.error());
          continue;
        }
        // No other thread sets this field, so a different value here means that another writer's
        // update put back an older copy of the item.
        auto now = read_item_in_dir(folder(), id);
        if (!now || me.get(*now) != value) lost[w].push_back(value + " became " + (now ? me.get(*now) : now.error()));
      }
    });
  }
  for (auto& t : writers) t.join();
  // The message is built only when the expectation fails, so `front()` is not called on an empty
  // list.
  for (std::size_t w = 0; w < writers_spec.size(); ++w)
    EXPECT_TRUE(lost[w].empty()) << lost[w].size() << " writes of " << writers_spec[w].prefix << "lost, first: " << lost[w].front();
  auto item = read_item_in_dir(folder(), id);
  ASSERT_TRUE(item) << item.error();
  // Rounds count from 0, so the last value each writer stored ends in 149.
  EXPECT_EQ(item->title, "title " + std::to_string(kRounds - 1));
  EXPECT_EQ(item->epic, "epic " + std::to_string(kRounds - 1));
  EXPECT_EQ(item->labels, std::vector<std::string>{"label " + std::to_string(kRounds - 1)});
}

TEST_F(BacklogStore, CreationStepsPastATakenName) {
  write("bli-same-idea-1", "2026-03-01T00:00:00Z");
  write_file(folder() / "bli-same-idea-2.md", "");  // taken, though unreadable
  BacklogItem item;
  item.type = "task";
  item.grooming_status = "pending";
  item.created_at = "2026-03-02T00:00:00Z";
  // The item goes in without an id; creation gives it one from the slug and the first free number,
  // here 3.
  auto created = create_item_file(folder(), "same-idea", item, "Failed to write backlog item");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->id, "bli-same-idea-3");
  // The file that held the name is still empty, so creation did not write over it.
  EXPECT_EQ(read_file(folder() / "bli-same-idea-2.md"), "");
}

}  // namespace
}  // namespace quorvel::backlog
