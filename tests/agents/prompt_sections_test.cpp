/*
 * Checks the pieces that stage prompts are put together from, in two groups. The first tests pass
 * strings, histories and stage contents straight to the functions. Those on PromptSectionFiles
 * write a task into a temporary repository and check what is read back, including missing,
 * malformed and linked files. In most of these functions an absent optional means that there is
 * nothing to put in the prompt, which differs from an empty string and from an error.
 */
#include "agents/prompt_sections.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/prompt_fixture.hpp"

namespace quorvel::agents {
namespace {

using agents::prompt_testing::PromptRepo;
using agents::prompt_testing::state_record;
using nlohmann::json;

// Shared by two tests: `heading` holds a section heading in one and a front matter key with its
// colon in the other.
struct SectionCase {
  const char* name;
  std::string content;
  std::string heading;
  std::optional<std::string> expected;
};

TEST(PromptSections, ExtractSectionFindsTheFirstMatchingHeading) {
  // A heading matches by its beginning, so "## Story Brief" also finds "## Story Brief
  // (imported)". The section ends at the next heading of the same level: "### Sub" stays inside,
  // "## B" closes it. A body of white space alone counts as no section.
  const std::vector<SectionCase> cases{
      {"first of two", "## A\none\n## B\nx\n## A\ntwo", "## A", "one"},
      {"blank body", "## Story Brief\n  \n\t\n## Next\nx", "## Story Brief", std::nullopt},
      {"subsection stays inside", "## A\nintro\n### Sub\ndeep\n## B\nout", "## A", "intro\n### Sub\ndeep"},
      {"heading with more words", "## Story Brief (imported)\nbrief", "## Story Brief", "brief"},
      {"runs to the end, trimmed", "x\n## A\n\n  body  \n\n", "## A", "body"},
      {"carriage returns go with line feeds", "## A\r\nline one\r\nline two\r\n## B", "## A", "line one\nline two"},
      {"no such heading", "## B\nbody", "## A", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_section(c.content, c.heading), c.expected) << c.name;
}

TEST(PromptSections, FrontmatterValueIsReadFromTheOpeningBlockOnly) {
  // The block must open the text, with only white space before it, and must be closed. The first
  // line with the key settles the answer: an empty "model:" gives nothing even though "model:
  // opus" follows.
  const std::vector<SectionCase> cases{
      {"plain", "---\nname: x\nmodel:  opus \n---\nbody", "model:", "opus"},
      {"leading white space", "\n  ---\nmodel: haiku\n---\n", "model:", "haiku"},
      {"first empty value decides", "---\nmodel:\nmodel: opus\n---\n", "model:", std::nullopt},
      {"unclosed front matter", "---\nmodel: opus\n", "model:", std::nullopt},
      {"not at the start", "text\n---\nmodel: opus\n---\n", "model:", std::nullopt},
      {"key only in the body", "---\nname: x\n---\nmodel: opus\n", "model:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_frontmatter_string_value(c.content, c.heading), c.expected) << c.name;
}

TEST(PromptSections, LoopBackHistoryListsEntriesWithoutTheirDetail) {
  EXPECT_EQ(build_loop_back_history_section(std::nullopt), std::nullopt);
  EXPECT_EQ(build_loop_back_history_section(std::vector<tasks::LoopBackEntry>{}), std::nullopt);
  // The braces in the second reason must come out as they are, not be taken for a format
  // placeholder. "secret detail" must not show up in the expected text.
  std::vector<tasks::LoopBackEntry> history{
      {"review", "Tests fail", "secret detail", tasks::LoopBackActor::agent("reviewer", "s1"), "2026-11-01T10:00:00Z"},
      {"release", "push {} failed", std::nullopt, tasks::LoopBackActor::user(), "2026-11-02T10:00:00Z"},
  };
  EXPECT_EQ(build_loop_back_history_section(history),
            "## Loop-Back History\n"
            "- 2026-11-01T10:00:00Z — from review (actor: reviewer agent) — \"Tests fail\"\n"
            "- 2026-11-02T10:00:00Z — from release (actor: user) — \"push {} failed\"");
}

TEST(PromptSections, PriorStageOutputsAreTheNonBlankEarlierStages) {
  // For "review", scope is dropped as blank, " D " is trimmed to "D", and review's own output is
  // left out because only earlier stages count. For "release" it is included.
  const tasks::StringMap content{{"scope", "  \n"}, {"design", " D "}, {"implementation", "I"}, {"review", "R"}};
  EXPECT_EQ(prior_stage_content_sections("review", content),
            (std::vector<std::string>{"## Design Output\nD", "## Implementation Output\nI"}));
  EXPECT_EQ(prior_stage_content_sections("release", content),
            (std::vector<std::string>{"## Design Output\nD", "## Implementation Output\nI", "## Review Output\nR"}));
  EXPECT_TRUE(prior_stage_content_sections("scope", content).empty());
  // Stage names are case-sensitive; an unknown one has no earlier stages and yields an empty list.
  EXPECT_TRUE(prior_stage_content_sections("Review", content).empty());
  EXPECT_TRUE(prior_stage_content_sections("review", std::nullopt).empty());
}

TEST(PromptSections, ResumeDirectiveDropsTheMidSessionParagraphOnlyWhenAutonomous) {
  const std::string autonomous = build_first_action_on_resume_directive("autonomous");
  EXPECT_TRUE(autonomous.ends_with("the gate consults the latest event."));
  EXPECT_EQ(autonomous.find("The same rule applies later"), std::string::npos);
  EXPECT_NE(autonomous.find("skip it when you are not.\n\nThe disarm clears automatically"), std::string::npos)
      << "the third paragraph starts directly with the disarm sentence";
  // Only the exact word "autonomous" selects the shorter text, so the empty mode and "Autonomous"
  // get the full one.
  for (const char* mode : {"start", "", "continue", "Autonomous"}) {
    const std::string text = build_first_action_on_resume_directive(mode);
    EXPECT_NE(text.find("in-flight edits.\n\nThe disarm clears automatically"), std::string::npos) << mode;
  }
  EXPECT_TRUE(autonomous.starts_with("## First Action on Resume\n\n"));
  EXPECT_FALSE(autonomous.ends_with("\n"));
  EXPECT_TRUE(std::string(tools_notice()).starts_with("## quorvel Tools Are Always Available\n\n"));
}

class PromptSectionFiles : public PromptRepo {};

TEST_F(PromptSectionFiles, PendingChangeRequestIsTheLatestUnansweredFeedback) {
  struct Case {
    const char* name;
    json events;
    std::optional<std::string> expected;
  };
  // Events run from oldest to newest. A request stays pending until stage_work_complete or
  // revision_completed follows it; stage_agent_started does not clear it, so a restarted agent
  // still sees the feedback.
  const std::vector<Case> cases{
      {"answered by completed work",
       json::array({{{"type", "changes_requested"}, {"feedback", "old"}}, {{"type", "stage_work_complete"}}}),
       std::nullopt},
      {"agent start does not answer it",
       json::array({{{"type", "changes_requested"}, {"feedback", "fix it"}}, {{"type", "stage_agent_started"}}}),
       "fix it"},
      {"revision completed answers it",
       json::array({{{"type", "changes_requested"}, {"feedback", "x"}}, {{"type", "revision_completed"}}}),
       std::nullopt},
      {"feedback not a string", json::array({{{"type", "changes_requested"}, {"feedback", 3}}}), std::nullopt},
      {"empty feedback counts", json::array({{{"type", "changes_requested"}, {"feedback", ""}}}), ""},
      {"events without a type are passed over",
       json::array({{{"type", "changes_requested"}, {"feedback", "a"}}, {{"kind", "x"}}, 5}), "a"},
      {"no request", json::array({{{"type", "stage_agent_started"}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    write_state(state_record(c.events));
    EXPECT_EQ(read_pending_changes_request(repo(), agents::prompt_testing::kPromptTaskId), c.expected) << c.name;
  }
  // Events of the wrong shape and a file that does not parse both read as no pending request, not
  // as a failure.
  quorvel::testing::write_file(task_dir() / "state.json", "{\"events\": {}}");
  EXPECT_EQ(read_pending_changes_request(repo(), agents::prompt_testing::kPromptTaskId), std::nullopt);
  quorvel::testing::write_file(task_dir() / "state.json", "{not json");
  EXPECT_EQ(read_pending_changes_request(repo(), agents::prompt_testing::kPromptTaskId), std::nullopt);
}

TEST_F(PromptSectionFiles, ImageAttachmentsAreLowerCaseImagesInByteOrder) {
  EXPECT_EQ(build_image_attachments_section(repo(), agents::prompt_testing::kPromptTaskId), std::nullopt);
  const auto dir = task_dir() / "attachments";
  // Three of these are left out: "C.PNG" for its upper-case extension, "notes.txt" for its type,
  // and ".png" because it is a bare dot name without a stem.
  for (const char* name : {"b.webp", "a.png", "C.PNG", "notes.txt", ".png", "z.jpeg"})
    quorvel::testing::write_file(dir / name, "x");
  // The target is never created, so this link must be skipped without failing the whole section.
  std::filesystem::create_symlink(dir / "gone.png", dir / "dangling.png");
  // The section prints resolved paths, and the temporary directory may itself lie behind a link.
  const std::string root = std::filesystem::canonical(dir).string();
  EXPECT_EQ(build_image_attachments_section(repo(), agents::prompt_testing::kPromptTaskId),
            "## Attached Images\n\nThe builder attached the following images to this task. Use the Read tool to "
            "view them for visual context:\n\n- `" +
                root + "/a.png`\n- `" + root + "/b.webp`\n- `" + root + "/z.jpeg`");
}

// The agent is told the builder attached these and reads them with every permission: a committed
// link must not point it at a file elsewhere on the builder's disk.
TEST_F(PromptSectionFiles, ImageAttachmentsLinkedOutOfTheProjectAreLeftOut) {
  quorvel::testing::TempDir elsewhere;
  quorvel::testing::write_file(elsewhere.path() / "id_rsa.png", "secret");
  quorvel::testing::write_file(elsewhere.path() / "folder/b.png", "secret");
  write_repo_file("docs/shot.png", "x");
  const auto dir = task_dir() / "attachments";
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(elsewhere.path() / "id_rsa.png", dir / "a.png");
  // A link that stays within the repository is accepted, and the prompt names its target, not the
  // link.
  std::filesystem::create_symlink(repo() / "docs/shot.png", dir / "c.png");
  EXPECT_EQ(build_image_attachments_section(repo(), agents::prompt_testing::kPromptTaskId),
            "## Attached Images\n\nThe builder attached the following images to this task. Use the Read tool to "
            "view them for visual context:\n\n- `" +
                std::filesystem::canonical(repo() / "docs/shot.png").string() + "`");

  // This removes the links themselves and leaves their targets alone. The folder is then replaced
  // by a link, so that b.png is an ordinary file reached through a directory outside the
  // repository.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory_symlink(elsewhere.path() / "folder", dir);
  EXPECT_EQ(build_image_attachments_section(repo(), agents::prompt_testing::kPromptTaskId), std::nullopt);
}

TEST_F(PromptSectionFiles, TitleAndBodyComeFromTaskMdOrFallBackToTheId) {
  auto missing = load_task_title_and_body(task_dir(), agents::prompt_testing::kPromptTaskId);
  // A missing task.md is no error: the id serves as title and the body is empty.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->title, agents::prompt_testing::kPromptTaskId);
  EXPECT_EQ(missing->body, "");

  write_task("# Title here\n\nBody.\n");
  auto read = load_task_title_and_body(task_dir(), agents::prompt_testing::kPromptTaskId);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->title, "Title here");
  // The heading that gave the title stays in the body; the blank line after the front matter does
  // not.
  EXPECT_EQ(read->body, "# Title here\n\nBody.\n");

  write_task("No heading at all\n");
  EXPECT_EQ(load_task_title_and_body(task_dir(), agents::prompt_testing::kPromptTaskId)->title, agents::prompt_testing::kPromptTaskId);

  quorvel::testing::write_file(task_dir() / "task.md", "no front matter");
  EXPECT_EQ(load_task_title_and_body(task_dir(), agents::prompt_testing::kPromptTaskId).error(),
            "task.md missing opening --- frontmatter delimiter");

  std::filesystem::remove(task_dir() / "task.md");
  // A directory in the file's place makes the read fail although the path exists, which must be
  // reported and not treated like a missing file. The file has to be removed first, or the
  // directory could not take its name.
  std::filesystem::create_directories(task_dir() / "task.md");
  EXPECT_EQ(load_task_title_and_body(task_dir(), agents::prompt_testing::kPromptTaskId).error(),
            "Failed to read task.md for task-prompt-01: Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorvel::agents
