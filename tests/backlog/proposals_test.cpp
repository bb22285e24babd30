/*
 * Checks how a batch of answers to proposed items becomes backlog files. The tests call
 * write_proposal through the fixture's `answer`, which passes the same provenance and ledger on
 * each call, so a later call in a test can recognise what an earlier one wrote. A bad answer fails
 * the whole call before writing, while a write that fails midway returns a value holding both the
 * finished items and an error. The results are checked against the folder as well as the returned
 * items, outcomes and new ids.
 */
#include <gtest/gtest.h>

#include "backlog/proposals.hpp"
#include "backlog/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;

ProposalResolution kept(const std::string& title) {
  ProposalResolution r;
  r.keep = true;
  r.title = title;
  return r;
}

// Relies on `keep` being false by default; the title is left unset too.
ProposalResolution dismissed() { return ProposalResolution{}; }

// A set-up project: its `.quorvel/` is there (the backlog never makes it).
class Proposals : public ::testing::Test {
 protected:
  Proposals() { fs::create_directories(tmp_.path() / ".quorvel"); }
  fs::path folder() const { return tmp_.path() / ".quorvel" / "backlog"; }
  // Calls with the default request id belong to the same batch, so a test that wants a separate
  // one must pass another id.
  Result<ProposalWrite> answer(const std::vector<ProposalResolution>& answers, const std::string& request = "req-1") {
    return write_proposal(folder(), request, provenance_, answers, ledger_);
  }
  // Uses the error_code forms because the folder may not exist yet: a failed open ends the loop at
  // once and counts as 0 instead of throwing.
  std::size_t files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  testing::TempDir tmp_;
  // The spaces around both texts are there to show that they are trimmed before they go into the
  // raw text.
  ProposalProvenance provenance_{" architect ", " task-x-1 (architecture) "};
  ProposalLedger ledger_;
};

TEST_F(Proposals, KeptAnswersBecomePendingItems) {
  // After trimming, the title is cut to 80 characters and its part of the id to 40, so both end
  // inside the run of `w`.
  ProposalResolution full = kept("  " + std::string(100, 'w') + " second third fourth  ");
  full.description = "  Why it matters.  ";
  full.reason = " spotted while designing ";
  full.type = "  BUG ";
  full.epic = "   ";
  full.module = " api ";
  full.size = " XL ";
  // Labels are kept just as given, spaces and duplicates included, unlike the type, module and
  // size, which are trimmed.
  full.labels = std::vector<std::string>{" spaced ", "dup", "dup"};
  ProposalResolution plain = kept("Add dark mode");
  plain.type = "feature";

  auto written = answer({full, dismissed(), plain});
  ASSERT_TRUE(written) << written.error();
  ASSERT_FALSE(written->error);
  ASSERT_EQ(written->items.size(), 2u);
  const BacklogItem& a = written->items[0];
  EXPECT_EQ(a.id, "bli-" + std::string(40, 'w') + "-1");
  EXPECT_EQ(a.title, std::string(80, 'w'));
  // The reason follows the provenance on the first line, and the description comes after a blank
  // line. With neither, as in the plain item below, the line ends without a colon.
  EXPECT_EQ(a.raw_text, "Captured by architect during task-x-1 (architecture): spotted while designing\n\nWhy it matters.");
  EXPECT_EQ(a.type, "bug");
  EXPECT_FALSE(a.epic);
  EXPECT_EQ(a.module, std::optional<std::string>("api"));
  EXPECT_EQ(a.size, std::optional<std::string>("xl"));
  EXPECT_EQ(a.labels, (std::vector<std::string>{" spaced ", "dup", "dup"}));
  EXPECT_EQ(a.grooming_status, "pending");
  EXPECT_EQ(*read_item_in_dir(folder(), a.id), a);
  const BacklogItem& b = written->items[1];
  // The dismissed answer between the two used up no number.
  EXPECT_EQ(b.id, "bli-add-dark-mode-2");
  EXPECT_EQ(b.raw_text, "Captured by architect during task-x-1 (architecture)");
  EXPECT_EQ(b.type, "task");
  EXPECT_TRUE(b.labels.empty());

  // Outcomes line up with the answers, dismissed ones included, while `items` holds just the kept
  // ones, so an index into one does not fit the other.
  ASSERT_EQ(written->outcomes.size(), 3u);
  EXPECT_EQ(written->outcomes[0].status, "created");
  EXPECT_EQ(written->outcomes[0].id, std::optional<std::string>(a.id));
  EXPECT_EQ(written->outcomes[1].status, "dismissed");
  EXPECT_FALSE(written->outcomes[1].id);
  EXPECT_EQ(written->new_ids, (std::vector<std::string>{a.id, b.id}));
}

TEST_F(Proposals, AllDismissedOrEmptyWritesNothing) {
  ProposalResolution no_title = dismissed();
  auto written = answer({no_title, dismissed()});
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->items.empty());
  EXPECT_EQ(written->outcomes.size(), 2u);
  // Not even the backlog folder is made when there is nothing to keep.
  EXPECT_FALSE(fs::exists(folder()));
  auto empty = answer({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->outcomes.empty());
}

// A bad answer anywhere in the batch writes nothing at all.
TEST_F(Proposals, TheWholeAnswerIsCheckedBeforeAnythingIsWritten) {
  // The bad answer stands last on purpose: checking while writing would already have left First
  // and Second in the folder.
  ProposalResolution huge = kept("Third");
  huge.size = "huge";
  auto bad_size = answer({kept("First"), kept("Second"), huge});
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error(), "Invalid backlog item size `huge`. Must be one of: xs, s, m, l, xl");
  auto no_title = answer({kept("First"), kept("   ")});
  ASSERT_FALSE(no_title);
  EXPECT_EQ(no_title.error(), "Backlog item title cannot be empty");
  // Kept but with no title set at all, which gives the same error as a title of spaces.
  ProposalResolution absent = dismissed();
  absent.keep = true;
  EXPECT_EQ(answer({absent}).error(), "Backlog item title cannot be empty");
  EXPECT_EQ(files(), 0u);
}

TEST_F(Proposals, DependenciesNameSiblingsByKeyOrExistingItemsById) {
  ProposalResolution a = kept("Alpha");
  a.key = " a ";
  a.depends_on = std::vector<std::string>{"a"};  // itself: dropped
  ProposalResolution b = kept("Beta");
  b.key = "b";
  // Only three survive. ` a` is trimmed and becomes Alpha's id, and `c` becomes that of Gamma two.
  // `bli-fix-login-3` is kept as it stands, though this test makes no file for it. The others
  // match no kept sibling and do not have the form of an item id.
  b.depends_on = std::vector<std::string>{" a", "gone", "bli-fix-login-3", "Not An Id", "dismissed-key", "c", ""};
  ProposalResolution d = dismissed();
  d.key = "dismissed-key";
  ProposalResolution c1 = kept("Gamma one");
  c1.key = "c";
  ProposalResolution c2 = kept("Gamma two");
  c2.key = "c";  // the later answer with a key wins
  auto written = answer({a, b, d, c1, c2});
  ASSERT_TRUE(written) << written.error();
  ASSERT_FALSE(written->error);
  const std::string alpha = written->items[0].id;
  // Index 3 and not 4, because the dismissed answer has no item.
  const std::string gamma_two = written->items[3].id;
  EXPECT_TRUE(written->items[0].depends_on.empty());
  EXPECT_EQ(written->items[1].depends_on, (std::vector<std::string>{alpha, "bli-fix-login-3", gamma_two}));
  // Beta depends on an answer that comes after it, so ids must be settled before Beta's file is
  // written for the file to name Gamma two.
  EXPECT_EQ(read_item_in_dir(folder(), written->items[1].id)->depends_on, written->items[1].depends_on);
}

// The same answer sent again (after a failure, or twice) never writes its items twice.
TEST_F(Proposals, AnswerSentAgainReusesItsItems) {
  auto first = answer({kept("Alpha"), kept("Beta")});
  ASSERT_TRUE(first);
  auto again = answer({kept("Alpha"), kept("Beta")});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items, first->items);
  // The items come back as before, but none counts as new, so a caller can tell reuse from
  // creation.
  EXPECT_TRUE(again->new_ids.empty());
  EXPECT_EQ(files(), 2u);

  // A changed answer is a different item; another request is another batch.
  auto edited = answer({kept("Alpha"), kept("Beta, better")});
  ASSERT_TRUE(edited);
  // Reuse is decided per answer: the edited Beta gets a new item while Alpha beside it keeps its
  // own.
  EXPECT_EQ(edited->items[0].id, first->items[0].id);
  EXPECT_EQ(edited->new_ids, std::vector<std::string>{edited->items[1].id});
  auto other = answer({kept("Alpha")}, "req-2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->new_ids.size(), 1u);
  // Alpha, Beta and the edited Beta from the first request, and Alpha once more from the second.
  EXPECT_EQ(files(), 4u);
}

// A write failing part-way keeps what it wrote and names what it did not.
TEST_F(Proposals, APartWayFailureSaysWhatWasAndWasNotWritten) {
  // Numbers have run out: the second item's only possible name is taken.
  testing::write_file(folder() / "bli-beta-4294967295.md", "");
  // With the highest number already in the folder, new items get that same number. Alpha's file
  // name is still free, Beta's is taken, and Gamma is not tried after the failure.
  auto written = answer({kept("Alpha"), kept("Beta"), kept("Gamma")});
  ASSERT_TRUE(written) << written.error();
  // The call itself succeeds and the error sits inside the value, so the caller still receives
  // what was written.
  ASSERT_TRUE(written->error);
  EXPECT_EQ(written->error->rfind("Failed to write proposed backlog item: ", 0), 0u) << *written->error;
  // The cause stands between the prefix and this part, so the two are checked separately.
  EXPECT_NE(written->error->find("; written: bli-alpha-4294967295; not written: Beta, Gamma"), std::string::npos)
      << *written->error;
  EXPECT_EQ(written->new_ids, std::vector<std::string>{"bli-alpha-4294967295"});
  EXPECT_EQ(written->items.size(), 1u);

  // Sent again once the cause is gone, it finishes the batch without a second Alpha.
  fs::remove(folder() / "bli-beta-4294967295.md");
  // Alpha is found again through the ledger. Its file still holds the highest number, so Beta and
  // Gamma get that number too, and both names are free now.
  auto retry = answer({kept("Alpha"), kept("Beta"), kept("Gamma")});
  ASSERT_TRUE(retry);
  EXPECT_FALSE(retry->error);
  EXPECT_EQ(retry->items.at(0).id, "bli-alpha-4294967295");
  EXPECT_EQ(retry->new_ids, (std::vector<std::string>{"bli-beta-4294967295", "bli-gamma-4294967295"}));
  EXPECT_EQ(files(), 3u);
}

}  // namespace
}  // namespace quorvel::backlog
