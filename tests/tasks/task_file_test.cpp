/*
 * Pins down the text format of a task's task.md: how it is split into front matter, title and
 * body, how a new one is composed, and how an edited one is written back. Expected texts are
 * compared byte for byte where the layout matters, and most template tests feed their output to
 * the parser, so writer and reader are held to the same rules. The tests at the end cover reading
 * the mode and two small text helpers. Only the rewrite and mode tests touch the disk, each in its
 * own temporary directory.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::tasks {
namespace {

using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Parses without type, priority or mode. The missing mode is what ReadTaskMode relies on, and the
// single newline at the end is what FrontMatterAtEndOfFileGivesEmptyBody cuts off.
const char* kMinimalFront = "---\nquorvel:\n  id: t\n  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n---\n";

// Blank lines before the opening delimiter are skipped, and so are those after the closing one.
// The title is a trimmed copy: its line stays in the body, trailing space included.
TEST(ParseTaskFile, SplitsFrontMatterTitleAndBody) {
  auto parsed = parse_task_file(std::string("\n  \n") + kMinimalFront + "\n\n# My task \n\nBody text\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->frontmatter.quorvel.id, "t");
  EXPECT_EQ(parsed->title, "My task");
  EXPECT_EQ(parsed->body, "# My task \n\nBody text\n");
}

// A byte order mark is not skipped the way leading blank lines are, so it hides the opening
// delimiter and gives the same error as a file that has none.
TEST(ParseTaskFile, DelimiterErrors) {
  EXPECT_EQ(parse_task_file("\xEF\xBB\xBF---\nquorvel: {}\n---\n").error(),
            "task.md missing opening --- frontmatter delimiter");
  EXPECT_EQ(parse_task_file("# no front matter").error(), "task.md missing opening --- frontmatter delimiter");
  EXPECT_EQ(parse_task_file("---\nquorvel:\n  id: t\n").error(), "task.md missing closing --- frontmatter delimiter");
  EXPECT_EQ(parse_task_file("").error(), "task.md missing opening --- frontmatter delimiter");
}

// Two delimiters with nothing between them get past the delimiter checks and fail in the YAML
// step, which the prefix of the message shows.
TEST(ParseTaskFile, YamlErrorsArePrefixed) {
  auto r = parse_task_file("---\n---\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to parse frontmatter YAML: missing field `quorvel`")) << r.error();
}

// Carriage returns are dropped from the front matter values and the title but kept in the body,
// which is handed back byte for byte.
TEST(ParseTaskFile, CrLfLineEndings) {
  const std::string text =
      "---\r\nquorvel:\r\n  id: t\r\n  status: active\r\n  stage: scope\r\n  phase: 0\r\n  total_phases: 1\r\n---\r\n\r\n"
      "# Title here\r\n\r\nBody\r\n";
  auto parsed = parse_task_file(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->frontmatter.quorvel.total_phases, 1u);
  EXPECT_EQ(parsed->title, "Title here");
  EXPECT_EQ(parsed->body, "# Title here\r\n\r\nBody\r\n");
}

TEST(ParseTaskFile, TitleRules) {
  struct Case {
    const char* body;
    const char* title;
  };
  // The first line starting with "# " gives the title, wherever it stands. In "text\n## Sub\n#
  // Found it\n" the first line has no marker and the second has two, so the third decides. A body
  // without such a line gives an empty title, not an error.
  const Case cases[] = {
      {"", ""},
      {"#   \n# Later\n", ""},       // the first "# " line decides even when empty
      {"#NoSpace\n# Real\n", "Real"},  // "#" directly followed by text is not a title
      {"text\n## Sub\n# Found it\n", "Found it"},
      {"# \tTabbed\t\n", "Tabbed"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_task_file(std::string(kMinimalFront) + c.body);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->title, c.title) << c.body;
  }
}

TEST(ParseTaskFile, FrontMatterAtEndOfFileGivesEmptyBody) {
  // Cuts the last newline, so the text ends right after the three dashes of the closing delimiter.
  auto parsed = parse_task_file(std::string(kMinimalFront, std::strlen(kMinimalFront) - 1));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->body, "");
  EXPECT_EQ(parsed->title, "");
}

TEST(ParseTaskFile, TextOnTheClosingLineStaysInTheBody) {
  // The closing delimiter is matched by its three dashes alone, not by the whole line: of "-----x"
  // the first three are consumed and "--x" begins the body.
  auto parsed = parse_task_file("---\nquorvel:\n  id: t\n  status: a\n  stage: b\n  phase: 0\n  total_phases: 1\n-----x\n# T\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->body, "--x\n# T\n");
}

// Unset fields show up in two ways: the source details and follows_from have no line at all, while
// created_by and assignee are written as null. An empty body still gets its closing newline after
// the blank line under the heading.
TEST(TaskTemplate, ExactTextWithoutOptionalValues) {
  TaskTemplateFields f;
  f.id = "task-fix-login-01hx2k3m9abc";
  f.title = "Fix login";
  f.type = "feature";
  f.priority = "normal";
  f.source = "manual";
  f.branch_strategy = "worktree";
  EXPECT_EQ(task_template_md_full(f),
            "---\n"
            "quorvel:\n"
            "  id: task-fix-login-01hx2k3m9abc\n"
            "  type: feature\n"
            "  status: active\n"
            "  stage: scope\n"
            "  phase: 0\n"
            "  total_phases: 1\n"
            "  priority: normal\n"
            "  source: manual\n"
            "  branch_strategy: worktree\n"
            "  mode: human-in-the-loop\n"
            "  created_by: null\n"
            "  assignee: null\n"
            "---\n"
            "\n"
            "# Fix login\n"
            "\n"
            "## Story Brief\n"
            "\n"
            "\n");
}

TEST(TaskTemplate, OptionalLinesInOrderAndCreator) {
  TaskTemplateFields f;
  f.id = "task-x-01hx2k3m9abc";
  f.title = "X";
  f.type = "bug";
  f.priority = "high";
  f.source = "imported";
  f.source_system = "github";
  f.source_id = "owner/repo#12";
  f.source_url = "https://example.com/owner/repo/issues/12";
  f.follows_from = "task-parent-01hx2k3m9abc";
  f.body = "Steps to reproduce.";
  f.branch_strategy = "current";
  // This one field fills two lines, created_by and assignee.
  f.created_by = "octo";
  const std::string text = task_template_md_full(f);
  // The id and the URL are expected without quotes: in YAML a # starts a comment only after white
  // space, and a colon ends a key only before white space.
  EXPECT_NE(text.find("  source: imported\n  source_system: github\n  source_id: owner/repo#12\n"
                      "  source_url: https://example.com/owner/repo/issues/12\n"
                      "  follows_from: task-parent-01hx2k3m9abc\n  branch_strategy: current\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  created_by: octo\n  assignee: octo\n---\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## Story Brief\n\nSteps to reproduce.\n"));

  auto parsed = parse_task_file(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const TaskFrontmatter& fm = parsed->frontmatter.quorvel;
  EXPECT_EQ(fm.source_id, "owner/repo#12");
  EXPECT_EQ(fm.follows_from, "task-parent-01hx2k3m9abc");
  EXPECT_EQ(fm.created_by, "octo");
  EXPECT_EQ(fm.assignee, "octo");
  EXPECT_EQ(fm.mode, "human-in-the-loop");
  EXPECT_EQ(parsed->title, "X");
}

TEST(TaskTemplate, OutsideValuesReadBackAsThemselvesAndAddNoKeys) {
  // Many of these would change if written bare: "null", "~" and the empty text would read as null,
  // "123" and "true" as other types, the padding would be lost, and "line1\nstatus: hacked" would
  // start another status line.
  const std::vector<std::string> hostile = {
      "a: b",  "x # comment", "it's", "\"quoted\"", "line1\nstatus: hacked", "null", "~", "", "123", "true",
      "- item", "{a: 1}", "[1]", "  padded  ", "tab\there", "crlf\r\nmode: autonomous", "emoji \xF0\x9F\x9A\x80",
  };
  for (const std::string& v : hostile) {
    TaskTemplateFields f;
    f.id = "task-x-01hx2k3m9abc";
    f.title = "Title\nwith: break";
    f.type = v;
    f.priority = v;
    f.source = v;
    f.source_system = v;
    f.source_id = v;
    f.source_url = v;
    f.branch_strategy = v;
    f.created_by = v;
    auto parsed = parse_task_file(task_template_md_full(f));
    ASSERT_TRUE(parsed) << v << ": " << parsed.error();
    const TaskFrontmatter& fm = parsed->frontmatter.quorvel;
    EXPECT_EQ(fm.type, v);
    EXPECT_EQ(fm.priority, v);
    EXPECT_EQ(fm.source, v);
    EXPECT_EQ(fm.source_system, v);
    EXPECT_EQ(fm.source_id, v);
    EXPECT_EQ(fm.source_url, v);
    EXPECT_EQ(fm.branch_strategy, v);
    EXPECT_EQ(fm.created_by, v);
    EXPECT_EQ(fm.assignee, v);
    // Two of the values carry a line break followed by one of these keys, so the template's own
    // status and mode must come through unchanged.
    EXPECT_EQ(fm.status, "active");
    EXPECT_EQ(fm.mode, "human-in-the-loop");
    EXPECT_EQ(parsed->title, "Title with: break");
  }
}

TEST(TaskTemplate, TitleLineBreaksBecomeSpaces) {
  TaskTemplateFields f;
  f.id = "t";
  // "\r\n" counts as one break and gives a single space, as a lone "\r" or "\n" does.
  f.title = "One\r\nTwo\rThree\nFour";
  auto parsed = parse_task_file(task_template_md_full(f));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->title, "One Two Three Four");
}

TEST(TaskMd, RewriteIsIdempotent) {
  TempDir dir;
  TaskTemplateFields f;
  f.id = "task-x-01hx2k3m9abc";
  f.title = "X";
  f.type = "feature";
  f.priority = "normal";
  f.source = "manual";
  f.branch_strategy = "worktree";
  f.body = "Brief.";
  ASSERT_TRUE(write_task_md(dir.path(), task_template_md_full(f)));

  std::string previous = read_file(dir.path() / "task.md");
  for (int i = 0; i < 3; ++i) {
    auto parsed = parse_task_file(previous);
    ASSERT_TRUE(parsed) << parsed.error();
    parsed->frontmatter.quorvel.stage = "design";
    ASSERT_TRUE(write_task_md(dir.path(), render_task_md(parsed->frontmatter, parsed->body)));
    const std::string now = read_file(dir.path() / "task.md");
    // The first pass changes the stage from scope to design, so it must differ from the template's
    // text. From the second pass on the input is already a rendered file, and the output has to
    // equal it byte for byte.
    if (i > 0) {
      EXPECT_EQ(now, previous);
    }
    previous = now;
  }
  // The parser drops the blank lines above the heading and the renderer puts one back. If the two
  // disagreed, lines would pile up or vanish over the three passes.
  EXPECT_NE(previous.find("---\n\n# X\n\n## Story Brief\n\nBrief.\n"), std::string::npos) << previous;
}

TEST(TaskMd, SerializedFrontMatterRoundTrips) {
  FrontmatterWrapper w;
  // A reference into w, so the later change to linked_issues is serialized through w too.
  TaskFrontmatter& fm = w.quorvel;
  fm.id = "task-a";
  fm.status = "null";  // a required text that looks like null stays text
  fm.stage = "review";
  // The largest unsigned 32-bit value, which a signed 32-bit step on the way would spoil.
  fm.phase = 4294967295u;
  fm.total_phases = 7;
  fm.priority = "high: very";
  fm.source_url = "https://x/#frag";
  fm.mode = "autonomous";
  // "007" must keep its zeros, so an issue id has to stay text. The second issue's missing URL and
  // title must come back as absent, not as empty text.
  fm.linked_issues = std::vector<LinkedIssue>{{"github", "12", "https://x/12", "Title: 'quoted' #1"},
                                              {"jira", "007", std::nullopt, std::nullopt}};
  fm.follows_from = "task-b";
  const std::string yaml = serialize_frontmatter(w);
  EXPECT_TRUE(yaml.starts_with("quorvel:\n  id: task-a\n  type: null\n")) << yaml;
  EXPECT_EQ(yaml.find("source_system"), std::string::npos);
  auto back = parse_frontmatter_yaml(yaml);
  ASSERT_TRUE(back) << back.error() << "\n" << yaml;
  EXPECT_EQ(*back, w);

  // An empty list is not the same as no list: it has to be written out so that it reads back as
  // present and empty.
  fm.linked_issues = std::vector<LinkedIssue>{};
  auto empty = parse_frontmatter_yaml(serialize_frontmatter(w));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->quorvel.linked_issues.has_value());
  EXPECT_TRUE(empty->quorvel.linked_issues->empty());
}

// A missing file, one that does not parse and front matter without the key all give "manual"
// instead of an error. That is a different value from the "human-in-the-loop" a new task's
// template writes.
TEST(ReadTaskMode, FallsBackToManual) {
  TempDir dir;
  EXPECT_EQ(read_task_mode(dir.path()), "manual");
  write_file(dir.path() / "task.md", "garbage");
  EXPECT_EQ(read_task_mode(dir.path()), "manual");
  write_file(dir.path() / "task.md", kMinimalFront);
  EXPECT_EQ(read_task_mode(dir.path()), "manual");
  write_file(dir.path() / "task.md",
             "---\nquorvel:\n  id: t\n  status: a\n  stage: b\n  phase: 0\n  total_phases: 1\n  mode: autonomous\n---\n");
  EXPECT_EQ(read_task_mode(dir.path()), "autonomous");
}

// The prefix is a capitalized "Phase", white space, digits and a colon directly after them; white
// space behind the colon goes too. "Phase 2 : Build" has a space before its colon, so it is
// returned whole, while "Phase 3:" matches completely and leaves an empty text.
TEST(StripPhasePrefix, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Phase 2: Build the API", "Build the API"},
      {"Phase 2 : Build", "Phase 2 : Build"},
      {"Phase two: Build", "Phase two: Build"},
      {"Phase\t10:\tX", "X"},
      {"Phase 3:", ""},
      {"Phase 3", "Phase 3"},
      {"Phase3: X", "Phase3: X"},
      {"phase 1: x", "phase 1: x"},
      {"Plain title", "Plain title"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_phase_prefix(in), out) << in;
}

// A newline ends a line rather than separating two, so "a\n\n" gives "a" and one empty line, not
// two. Only "\n" is cut: a carriage return stays at the end of its line.
TEST(SplitFileLines, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_file_lines(""), V{});
  EXPECT_EQ(split_file_lines("a\r\nb\n"), (V{"a\r", "b"}));
  EXPECT_EQ(split_file_lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(split_file_lines("a"), (V{"a"}));
  EXPECT_EQ(split_file_lines("\n"), (V{""}));
  EXPECT_EQ(split_file_lines("a\n\nb"), (V{"a", "", "b"}));
}

}  // namespace
}  // namespace quorvel::tasks
