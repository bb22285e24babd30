/*
 * Checks how resource URIs turn into the contents of project files and which reads are refused.
 * The fixture builds a temporary repository with one task, opens it in an AppState and flattens a
 * read to one string, either the mime type and text or an error message, so that a case is a
 * single comparison. Some tests change files between two reads of the same URI and expect the new
 * state. Others plant links that lead out of the state directory or to the port file and expect an
 * error in place of the content.
 */
#include "mcp/resources/resources.hpp"

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "support/fixtures.hpp"

namespace quorvel::mcp::resources {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

class McpResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so the tests may take an open
    // repository for granted.
    ASSERT_TRUE(state.set_repo_path(repo.path()));
    write_file(repo / ".quorvel/tasks/task-a/task.md", "# Task A\n");
    write_file(repo / ".quorvel/tasks/task-a/design.md", "design");
  }
  Result<std::vector<protocol::McpContent>> read(std::string_view uri) { return read_resource(state, uri); }
  // Looks at the first content item only. A missing mime type shows as a question mark, so it
  // cannot be mistaken for a real one.
  std::string text(std::string_view uri) {
    auto r = read(uri);
    if (!r) return "error: " + r.error();
    return r->at(0).mime_type.value_or("?") + " " + r->at(0).text.value_or("");
  }

  // Both directories are declared before state and therefore outlive it. The second one holds the
  // targets of links that lead out of the repository.
  TempDir repo;
  TempDir outside;
  state::AppState state;
};

TEST_F(McpResources, TaskFilesAndTheirFailures) {
  EXPECT_EQ(text("quorvel://tasks/task-a"), "text/markdown # Task A\n");
  EXPECT_EQ(text("quorvel://tasks/task-a/design"), "text/markdown design");
  struct Case {
    std::string uri;
    std::string error;
  };
  // The message tells which check failed: {id} and Task-A are refused for their form, while task-b
  // is well formed but absent. Whatever follows the slash after the task id is one sub-resource
  // name, so design/extra is a single unknown name and a trailing slash gives the empty name, not
  // the task itself.
  for (const auto& c : std::vector<Case>{
           {"quorvel://tasks/", "Missing task ID in URI"},
           {"quorvel://tasks//design", "Missing task ID in URI"},
           {"quorvel://tasks/{id}", "Invalid task ID: {id}"},
           {"quorvel://tasks/Task-A", "Invalid task ID: Task-A"},
           {"quorvel://tasks/task-b/design", "Task not found: task-b"},
           {"quorvel://tasks/task-a/", "Unknown task sub-resource: "},
           {"quorvel://tasks/task-a/design/extra", "Unknown task sub-resource: design/extra"},
           {"quorvel://tasks/task-a/architecture", "Failed to read architecture.md: No such file or directory (os error 2)"},
           {"quorvel://Config", "Unknown resource URI: quorvel://Config"},
           {"quorvel://config/", "Unknown resource URI: quorvel://config/"},
           {"", "Unknown resource URI: "},
       }) {
    EXPECT_EQ(text(c.uri), "error: " + c.error) << c.uri;
  }
  // This state has no repository, so even a task that exists in the fixture's directory is not
  // looked up.
  state::AppState closed;
  EXPECT_EQ(read_resource(closed, "quorvel://tasks/task-a").error(), "No repository path set. Open a repository first.");
  EXPECT_EQ(read_resource(closed, "quorvel://repo-profile").error(), "No repository path set. Open a repository first.");
}

TEST_F(McpResources, ProjectConfigurationIsTheFileOrAStatusSummary) {
  // Only directories count as tasks: task-a and task-b make 2, and the stray file beside them is
  // left out.
  fs::create_directories(repo / ".quorvel/tasks/task-b");
  write_file(repo / ".quorvel/tasks/stray.txt", "x");
  EXPECT_EQ(text("quorvel://config"), "application/json {\n  \"hasQuorvel\": true,\n  \"projectPath\": \"" +
                                          repo.path().string() + "\",\n  \"taskCount\": 2\n}");
  // Once the file exists its raw text replaces the JSON summary, and the mime type changes with
  // it.
  write_file(repo / ".quorvel/config.yaml", "repo:\n  name: x\n");
  EXPECT_EQ(text("quorvel://config"), "text/yaml repo:\n  name: x\n");
}

TEST_F(McpResources, DesignSystemDefaultsAndRepositoryProfile) {
  auto tokens = read("quorvel://design-system");
  ASSERT_TRUE(tokens);
  // With no tokens file a built-in default is served, and its length is what is pinned here.
  EXPECT_EQ(tokens->at(0).text->size(), 111u);
  write_file(repo / ".quorvel/design-system/design-tokens.json", "{\"colors\":{}}");
  EXPECT_EQ(text("quorvel://design-system"), "application/json {\"colors\":{}}");

  // A directory by that name is enough for hasPackageJson to be true, as the profile asks whether
  // the path exists and not whether it is a file.
  fs::create_directories(repo / "package.json");
  fs::create_symlink(repo / "missing", repo / "tsconfig.json");  // dangling: does not count
  EXPECT_EQ(text("quorvel://repo-profile"),
            "application/json {\n  \"hasCargoToml\": false,\n  \"hasPackageJson\": true,\n  \"hasTsconfigJson\": false\n}");
}

TEST_F(McpResources, LinksNeverLeadOutOfTheStateDirectory) {
  // The targets exist and hold text, so the errors below come from the check on the path and not
  // from a missing file.
  write_file(outside / "secret.txt", "secret");
  write_file(outside / "config.yaml", "secret: 1");
  fs::create_directories(outside / "task");
  write_file(outside / "task/task.md", "foreign");
  fs::create_symlink(outside / "secret.txt", repo / ".quorvel/tasks/task-a/architecture.md");
  fs::create_symlink(outside / "config.yaml", repo / ".quorvel/config.yaml");
  // create_symlink does not make parent directories, so this one has to exist first.
  fs::create_directories(repo / ".quorvel/design-system");
  fs::create_symlink(outside / "secret.txt", repo / ".quorvel/design-system/design-tokens.json");
  // Here task.md is an ordinary file and the link is the directory above it, so a check of the
  // last path component alone would miss it.
  fs::create_symlink(outside / "task", repo / ".quorvel/tasks/task-linked");
  EXPECT_EQ(text("quorvel://tasks/task-a/architecture"), "error: Failed to read architecture.md: the path leads out of .quorvel/");
  EXPECT_EQ(text("quorvel://config"), "error: Failed to read config.yaml: the path leads out of .quorvel/");
  EXPECT_EQ(text("quorvel://design-system"), "error: Failed to read design-tokens.json: the path leads out of .quorvel/");
  EXPECT_EQ(text("quorvel://tasks/task-linked"), "error: Failed to read task.md: the path leads out of .quorvel/");
  // A link that stays inside is followed.
  fs::create_symlink("task.md", repo / ".quorvel/tasks/task-a/design.md.link");
  // The file written in SetUp has to go first, because create_symlink fails when the name is
  // taken.
  fs::remove(repo / ".quorvel/tasks/task-a/design.md");
  fs::create_symlink("task.md", repo / ".quorvel/tasks/task-a/design.md");
  EXPECT_EQ(text("quorvel://tasks/task-a/design"), "text/markdown # Task A\n");
}

// Any local process may read resources without the token; the port file holds that token, so a
// committed link to it (a link that stays inside .quorvel/) must not hand it out.
TEST_F(McpResources, LinksToThePortFileAreNotFollowed) {
  const std::string token(64, 'a');
  write_file(repo / ".quorvel/.mcp-port", "40123\n" + token);
  fs::create_directories(repo / ".quorvel/design-system");
  // A relative target is resolved from the link's own directory: two steps up from tasks/task-a,
  // one from design-system, none for config.yaml. Together with the absolute link below, this
  // means the check has to compare where a link ends, not how it is spelled.
  fs::create_symlink("../../.mcp-port", repo / ".quorvel/tasks/task-a/architecture.md");
  fs::create_symlink(".mcp-port", repo / ".quorvel/config.yaml");
  fs::create_symlink("../.mcp-port", repo / ".quorvel/design-system/design-tokens.json");
  fs::create_directories(repo / ".quorvel/tasks/task-b");
  fs::create_symlink(repo / ".quorvel/.mcp-port", repo / ".quorvel/tasks/task-b/task.md");  // absolute
  struct Case {
    std::string uri;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"quorvel://tasks/task-a/architecture", "Failed to read architecture.md: the path names the MCP port file"},
           {"quorvel://config", "Failed to read config.yaml: the path names the MCP port file"},
           {"quorvel://design-system", "Failed to read design-tokens.json: the path names the MCP port file"},
           {"quorvel://tasks/task-b", "Failed to read task.md: the path names the MCP port file"},
       }) {
    const std::string got = text(c.uri);
    EXPECT_EQ(got, "error: " + c.error) << c.uri;
    // Holds whatever the wording of the message: the token may not appear anywhere in the answer.
    EXPECT_EQ(got.find(token), std::string::npos) << c.uri;
  }
  // The other files of the project are still read.
  EXPECT_EQ(text("quorvel://tasks/task-a"), "text/markdown # Task A\n");
}

TEST_F(McpResources, CappedReadsRefuseLargerFiles) {
  write_file(repo / ".quorvel/big.log", std::string(100, 'x'));
  // The cap is inclusive: 100 bytes pass a limit of 100 and fail a limit of 99.
  EXPECT_EQ(read_text_within(repo / ".quorvel", repo / ".quorvel/big.log", 100)->size(), 100u);
  EXPECT_EQ(read_text_within(repo / ".quorvel", repo / ".quorvel/big.log", 99).error(), "file is larger than 99 bytes");
  // The byte 0xFF cannot occur in UTF-8, and the read fails instead of replacing it.
  write_file(repo / ".quorvel/bad.txt", "\xff");
  EXPECT_EQ(read_text_within(repo / ".quorvel", repo / ".quorvel/bad.txt").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quorvel::mcp::resources
