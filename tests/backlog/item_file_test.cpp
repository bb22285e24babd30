/*
 * Pins down how a backlog item is stored as text: front matter between `---` lines, then the raw
 * text as the body. Items built in memory go through serialize_item, and the text is compared byte
 * for byte or handed to parse_item to see that it comes back the same. Hand-written files go
 * through parse_item alone, to fix which odd inputs are read and which error the others give. The
 * last test leaves the file form aside and checks how the event list is cut.
 */
#include <gtest/gtest.h>

#include "backlog/item.hpp"

namespace quorvel::backlog {
namespace {

// Fills the optional fields and lists too, so that a key lost in writing or reading makes the
// round trip unequal. Its three events cover the shapes an event takes here: no extra text, a
// summary, an error.
BacklogItem full_item() {
  BacklogItem item;
  item.id = "bli-fix-login-3";
  // There is no newline at the end on purpose: the file adds one and reading takes trailing
  // newlines off, so a raw text ending in one would not compare equal after the round trip.
  item.raw_text = "Login fails on mobile.\n\nSteps: open, tap, fail.";
  item.title = "Fix login on mobile";
  item.type = "bug";
  item.epic = "Auth";
  item.module = "web/login";
  item.size = "s";
  item.labels = {"ui", "mobile"};
  item.duplicate_of = "bli-login-bug-1";
  item.depends_on = {"bli-auth-api-2"};
  item.grooming_status = "failed";
  item.grooming_error = "Grooming agent exited without completing.";
  item.created_at = "2026-03-01T09:05:00Z";
  item.groomed_at = "2026-03-01T09:06:00Z";
  item.promoted_task_id = "task-fix-login-01hq3k2m9x4z";
  item.events = {{"grooming_started", "2026-03-01T09:05:10Z", std::nullopt, std::nullopt},
                 {"grooming_completed", "2026-03-01T09:06:00Z", "Classified as a bug", std::nullopt},
                 {"grooming_failed", "2026-03-01T09:07:00Z", std::nullopt, "no: really"}};
  return item;
}

// The exact bytes of the files, so items written by any version read the same in git diffs.
TEST(BacklogItemFile, WritesTheFileByteForByte) {
  // The key order is part of the contract. `rawText` stays as an empty string in the front matter
  // because the real text is the body. 'no: really' needs its quotes, since a colon and a space
  // would otherwise start a YAML mapping, while the colons inside timestamps have no space after
  // them and stay plain.
  const std::string expected =
      "---\n"
      "id: bli-fix-login-3\n"
      "rawText: ''\n"
      "title: Fix login on mobile\n"
      "type: bug\n"
      "epic: Auth\n"
      "module: web/login\n"
      "size: s\n"
      "labels:\n"
      "- ui\n"
      "- mobile\n"
      "duplicateOf: bli-login-bug-1\n"
      "dependsOn:\n"
      "- bli-auth-api-2\n"
      "groomingStatus: failed\n"
      "groomingError: Grooming agent exited without completing.\n"
      "createdAt: 2026-03-01T09:05:00Z\n"
      "groomedAt: 2026-03-01T09:06:00Z\n"
      "promotedTaskId: task-fix-login-01hq3k2m9x4z\n"
      "events:\n"
      "- type: grooming_started\n"
      "  timestamp: 2026-03-01T09:05:10Z\n"
      "- type: grooming_completed\n"
      "  timestamp: 2026-03-01T09:06:00Z\n"
      "  summary: Classified as a bug\n"
      "- type: grooming_failed\n"
      "  timestamp: 2026-03-01T09:07:00Z\n"
      "  error: 'no: really'\n"
      "---\n"
      "\n"
      "Login fails on mobile.\n\nSteps: open, tap, fail.\n";
  auto text = serialize_item(full_item());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, expected);
  // Compares whole items, so the body has to find its way back into raw_text although the front
  // matter says it is empty.
  auto back = parse_item(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_item());
}

// Labels are written even when empty, as `[]`, but empty dependencies and events and unset
// optionals leave no key at all. The empty title is quoted because a bare `title:` would be null
// in YAML.
TEST(BacklogItemFile, NewItemWritesEmptyLabelsAndLeavesOutEmptyLists) {
  BacklogItem item;
  item.id = "bli-idea-1";
  item.raw_text = "idea";
  item.title = "";
  item.type = "task";
  item.grooming_status = "pending";
  item.created_at = "2026-03-01T09:05:00Z";
  EXPECT_EQ(serialize_item(item).value(),
            "---\nid: bli-idea-1\nrawText: ''\ntitle: ''\ntype: task\nlabels: []\ngroomingStatus: pending\n"
            "createdAt: 2026-03-01T09:05:00Z\n---\n\nidea\n");
  // JSON has no body, so here `rawText` holds the text itself; the keys keep the order of the
  // file.
  EXPECT_EQ(to_json(item).dump(),
            R"({"id":"bli-idea-1","rawText":"idea","title":"","type":"task","labels":[],"groomingStatus":"pending",)"
            R"("createdAt":"2026-03-01T09:05:00Z"})");
}

// Text from agents is data: whatever a title or label holds, it stays one value of its key.
TEST(BacklogItemFile, TextThatLooksLikeYamlReadsBackUnchanged) {
  BacklogItem item = full_item();
  // Written without quoting or escaping, this would give the front matter a second id and then
  // close it early.
  item.title = "title: injected\nid: bli-evil-9\n---\n";
  // As plain YAML these would be a nested list, a boolean, a number, a null, a comment and a
  // mapping.
  item.labels = {"- x", "true", "123", "null", "#tag", "a: b"};
  // An epic that is present but empty must not turn into an absent one.
  item.epic = "";
  // The body opens with a delimiter line of its own. The front matter has ended by then, so these
  // lines are plain text.
  item.raw_text = "---\nid: bli-body-1\n---";
  auto text = serialize_item(item);
  ASSERT_TRUE(text);
  auto back = parse_item(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  EXPECT_EQ(back->title, item.title);
  EXPECT_EQ(back->labels, item.labels);
  EXPECT_EQ(back->epic, std::optional<std::string>(""));
  EXPECT_EQ(back->id, "bli-fix-login-3");
  EXPECT_EQ(back->raw_text, item.raw_text);
}

// Holds no delimiters and ends in a newline, so a case can put keys before or after it and close
// it as it likes. Neither `labels` nor `rawText` is among the keys a file must have.
const char* const kMinimal =
    "id: bli-a-1\ntitle: A\ntype: task\ngroomingStatus: pending\ncreatedAt: 2026-03-01T09:05:00Z\n";

struct ParseCase {
  const char* name;
  std::string content;
  std::string raw_text_or_error;  // the raw text read, or the error
  bool ok;
};

TEST(BacklogItemFile, ReadsAndRefusesFiles) {
  // A std::string, because two C strings cannot be joined with `+`.
  const std::string fm = kMinimal;
  // In the carriage return case the closing line goes up to its `\n`, leaving `\r\nHello\r\n`. The
  // blank line is kept because it starts with `\r`, and just the last `\n` is trimmed, which gives
  // `\r\nHello\r`.
  const ParseCase cases[] = {
      {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF---\n" + fm + "---\n\nHello\n", "Hello", true},
      {"white space before the opening", " ---\n" + fm + "---\n\nx\n", "Missing frontmatter open delimiter", false},
      {"too short", "---", "Missing frontmatter open delimiter", false},
      {"carriage returns", "---\r\n" + std::string("id: bli-a-1\r\ntitle: A\r\ntype: task\r\ngroomingStatus: pending\r\n"
                                                  "createdAt: x\r\n---\r\n\r\nHello\r\n"),
       "\r\nHello\r", true},
      {"empty front matter", "---\n---\n\nx\n", "Missing frontmatter close delimiter", false},
      {"no closing line", "---\n" + fm, "Missing frontmatter close delimiter", false},
      {"ends right after the closing", "---\n" + fm + "---", "", true},
      {"rest of the closing line dropped", "---\n" + fm + "--- trailing\nbody\n\n\n", "body", true},
      {"front matter raw text ignored", "---\nrawText: stale\n" + fm + "---\n\nfresh\n", "fresh", true},
      {"unknown keys ignored", "---\nextra: [1, 2]\n" + fm + "---\n\nx\n", "x", true},
      {"missing createdAt", "---\nid: bli-a-1\ntitle: A\ntype: task\ngroomingStatus: pending\n---\n\nx\n",
       "Failed to parse backlog frontmatter: missing field `createdAt`", false},
      {"duplicate key", "---\n" + fm + "title: B\n---\n\nx\n",
       "Failed to parse backlog frontmatter: duplicate field `title`", false},
  };
  for (const ParseCase& c : cases) {
    auto item = parse_item(c.content);
    if (c.ok) {
      // An ASSERT leaves the whole test, so the cases after a wrong outcome do not run; the name
      // tells which one it was.
      ASSERT_TRUE(item) << c.name << ": " << item.error();
      EXPECT_EQ(item->raw_text, c.raw_text_or_error) << c.name;
    } else {
      ASSERT_FALSE(item) << c.name;
      // rfind from position 0 is a prefix test: the message may go on after the expected text.
      EXPECT_EQ(item.error().rfind(c.raw_text_or_error, 0), 0u) << c.name << ": " << item.error();
    }
  }
}

TEST(BacklogItemFile, NullOptionalsReadAsAbsentAndEventsNeedTypeAndTime) {
  auto item = parse_item("---\n" + std::string(kMinimal) + "epic: null\nmodule: ~\n---\nx\n");
  ASSERT_TRUE(item) << item.error();
  EXPECT_FALSE(item->epic);
  EXPECT_FALSE(item->module);
  EXPECT_TRUE(item->labels.empty());
  // Null stands for absent with the optional fields, but not with the label list, which must be a
  // list or be left out.
  EXPECT_FALSE(parse_item("---\n" + std::string(kMinimal) + "labels: null\n---\nx\n"));
  auto bad_event = parse_item("---\n" + std::string(kMinimal) + "events:\n- type: grooming_started\n---\nx\n");
  ASSERT_FALSE(bad_event);
  EXPECT_NE(bad_event.error().find("missing field `timestamp`"), std::string::npos) << bad_event.error();
}

TEST(BacklogItemFile, AppendingEventsKeepsTheNewestTen) {
  BacklogItem item;
  // Events 0 to 11 go in. With room for ten, 0 and 1 fall off the front, so 2 is the oldest left
  // and 11 the newest.
  for (int i = 0; i < 12; ++i) append_event(item, {"grooming_started", std::to_string(i), std::nullopt, std::nullopt});
  ASSERT_EQ(item.events.size(), kMaxEvents);
  EXPECT_EQ(item.events.front().timestamp, "2");
  EXPECT_EQ(item.events.back().timestamp, "11");
}

}  // namespace
}  // namespace quorvel::backlog
