#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "config/config.hpp"
#include "support/file_size_limit.hpp"
#include "support/fixtures.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git_repo_fixture.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

class CreateWorktree : public quorvel::testing::GitRepoTest {
 protected:
  void set_assets(const std::vector<std::string>& assets) {
    nlohmann::json defaults = {{"worktreeAssets", assets}};
    auto input = config::QuorvelConfigInput::from_json_arg({{"version", "1.0"}, {"defaults", defaults}});
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(config::write_raw_config_to_path(repo / ".quorvel", input->config));
  }
  // Captures what the creation writes to standard error (its warnings). The configured assets are
  // passed as the program's callers pass them.
  Result<WorktreeInfo> create_capturing(std::string_view id, std::string_view base, std::string& warnings) {
    ::testing::internal::CaptureStderr();
    auto info = create_worktree(repo, id, base,
                                config::effective_worktree_assets(repo / ".quorvel").value_or(std::vector<std::string>{}));
    warnings = ::testing::internal::GetCapturedStderr();
    return info;
  }
};

TEST_F(CreateWorktree, LinksTheStateDirectoryAndKeepsItOutOfGit) {
  auto info = create_worktree(repo, "task-1", "main");
  ASSERT_TRUE(info) << info.error();
  const fs::path wt = repo / ".quorvel-worktrees/task-1";
  EXPECT_EQ(info->path, wt);
  EXPECT_EQ(info->branch, "feature/task-1");
  EXPECT_EQ(info->base_branch, "main");
  EXPECT_EQ(git_ok(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/task-1");

  ASSERT_TRUE(fs::is_symlink(wt / ".quorvel"));
  EXPECT_EQ(fs::read_symlink(wt / ".quorvel"), repo / ".quorvel");
  EXPECT_EQ(read_file(repo / ".gitignore"), ".quorvel-worktrees\n");

  // Every tracked entry under .quorvel is skip-worktree ("S"), so the link shows no change.
  const std::string flags = git_ok(wt, {"ls-files", "-v", "--", ".quorvel"});
  EXPECT_NE(flags.find("S .quorvel/tasks/keep.md"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("H "), std::string::npos) << flags;
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
  EXPECT_TRUE(worktree_has_quorvel_excludes(wt));
  EXPECT_FALSE(worktree_has_quorvel_excludes(repo));
  const fs::path excludes = git_ok(wt, {"config", "--worktree", "core.excludesFile"});
  EXPECT_EQ(excludes.filename(), "quorvel-excludes");
  EXPECT_EQ(read_file(excludes), ".quorvel\n");

  // Files written through the link land in the repository's own state directory.
  write_file(wt / ".quorvel/tasks/new.md", "x");
  EXPECT_TRUE(fs::exists(repo / ".quorvel/tasks/new.md"));
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
}

// What a worktree is made of, for comparing two: the index (entries, flags, sizes, format
// version), the files on disk, what git status says, the git directory's files and the
// worktree's own configuration. `name` (the worktree's directory name) is written as "<wt>".
std::string worktree_state(const fs::path& wt, const std::string& name,
                           const std::function<std::string(const fs::path&, std::vector<std::string>)> git_out) {
  auto neutral = [&](std::string text) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "<wt>");
    return text;
  };
  std::string state = "index:\n" + git_out(wt, {"ls-files", "-s", "-v"}) + "\n";
  // Of the entries' recorded file data only what does not vary between two checkouts.
  std::istringstream debug(git_out(wt, {"ls-files", "--debug"}));
  for (std::string line; std::getline(debug, line);)
    if (!line.starts_with("  ") || line.find("size:") != std::string::npos) state += line + "\n";
  const fs::path git_dir = git_out(wt, {"rev-parse", "--absolute-git-dir"});
  const std::string index = read_file(git_dir / "index");
  state += "index version: " + std::to_string(index.size() > 8 ? static_cast<unsigned char>(index[7]) : 0) + "\n";
  state += "status:\n" + git_out(wt, {"status", "--porcelain", "--ignored", "--untracked-files=all"}) + "\n";
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(wt); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(wt);
    if (rel == ".git") it.disable_recursion_pending();
    const auto status = it->symlink_status();
    std::string entry = rel.string();
    if (fs::is_symlink(status))
      entry += " -> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status))
      entry += " " + std::to_string(static_cast<int>(status.permissions() & fs::perms::owner_exec)) + " " +
               read_file(it->path());
    if (fs::is_symlink(status)) it.disable_recursion_pending();
    files.insert(entry);
  }
  state += "files:\n";
  for (const auto& f : files) state += f + "\n";
  std::set<std::string> meta;
  for (auto it = fs::recursive_directory_iterator(git_dir); it != fs::recursive_directory_iterator(); ++it)
    meta.insert(it->path().lexically_relative(git_dir).string() +
                (it->path().parent_path().filename() == "info" ? ": " + read_file(it->path()) : ""));
  state += "git dir:\n";
  for (const auto& m : meta) state += m + "\n";
  state += "config:\n" + git_out(wt, {"config", "--worktree", "--list"}) + "\n";
  return neutral(state);
}

// The single checkout run under a one-off sparse pattern leaves the worktree exactly as reading
// HEAD into the index, flagging the `.quorvel` entries and checking out the rest one step after
// another did: nothing more in the index, on disk, in the git directory or in the configuration,
// also when git copied a sparse main checkout's patterns into the new worktree.
TEST_F(CreateWorktree, EndsAsAReadOfHeadWithTheStateEntriesFlaggedThenACheckout) {
  write_file(repo / "src/a.txt", "a\n");
  write_file(repo / "run.sh", "#!/bin/sh\n");
  ::chmod((repo / "run.sh").c_str(), 0755);
  fs::create_symlink("src/a.txt", repo / "a-link");
  write_file(repo / "sub/.quorvel/nested.md", "not the state directory\n");
  write_file(repo / ".quorvelx/g", "g\n");
  write_file(repo / "odd [name] *.txt", "odd\n");
  write_file(repo / ".gitignore", ".env\n.quorvel-worktrees\n");
  write_file(repo / ".env", "SECRET=1\n");
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "tree"});
  auto git_out = [this](const fs::path& dir, std::vector<std::string> args) { return git_ok(dir, std::move(args)); };

  for (const bool sparse_main : {false, true}) {
    SCOPED_TRACE(sparse_main ? "sparse main checkout" : "full main checkout");
    const std::string id = sparse_main ? "made-sparse" : "made-full";
    const std::string ref_id = sparse_main ? "ref-sparse" : "ref-full";
    if (sparse_main) git_ok(repo, {"sparse-checkout", "set", "--no-cone", "/*", "!/sub"});

    auto info = create_worktree(repo, id, "main");
    ASSERT_TRUE(info) << info.error();

    // The same worktree made step by step.
    const fs::path ref = worktree_path_for(repo, ref_id);
    git_ok(repo, {"worktree", "add", "--no-checkout", ref.string(), "-b", "feature/" + ref_id, "main"});
    git_ok(ref, {"read-tree", "HEAD"});
    ASSERT_TRUE(apply_skip_worktree_to_quorvel(ref));
    git_ok(ref, {"checkout-index", "-a", "-f", "-u"});
    ASSERT_TRUE(replace_quorvel_with_symlink(ref / ".quorvel", repo / ".quorvel"));
    write_file(ref / ".env", "SECRET=1\n");

    const std::string made = worktree_state(info->path, id, git_out);
    EXPECT_EQ(made, worktree_state(ref, ref_id, git_out));
    EXPECT_NE(made.find(".quorvel -> " + (repo / ".quorvel").string()), std::string::npos) << made;
    EXPECT_NE(made.find("\nsub/.quorvel/nested.md 0 not the state directory"), std::string::npos) << made;
    EXPECT_EQ(sparse_main, made.find("info/sparse-checkout: /*\n!/sub\n") != std::string::npos) << made;
    // (With the sparse settings git copied from the main checkout, git itself drops the flags of
    // entries it finds on disk through the link, in both worktrees alike.)
    if (sparse_main) continue;
    const std::string flags = git_ok(info->path, {"ls-files", "-v"});
    EXPECT_NE(flags.find("S .quorvel/tasks/keep.md"), std::string::npos) << flags;
    EXPECT_NE(flags.find("H sub/.quorvel/nested.md"), std::string::npos) << flags;
    EXPECT_EQ(git_ok(info->path, {"status", "--porcelain"}), "");
  }
}

TEST_F(CreateWorktree, AddsTheIgnoreLineOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"node_modules", "node_modules\n.quorvel-worktrees\n"},
      {"a\n", "a\n.quorvel-worktrees\n"},
      {"/.quorvel-worktrees/\n", "/.quorvel-worktrees/\n"},
      {"  .quorvel-worktrees  \r\n", "  .quorvel-worktrees  \r\n"},
      {"# .quorvel-worktrees\n", "# .quorvel-worktrees\n.quorvel-worktrees\n"},
  };
  int n = 0;
  for (const auto& [before, after] : cases) {
    write_file(repo / ".gitignore", before);
    ASSERT_TRUE(create_worktree(repo, "t" + std::to_string(n++), "main"));
    EXPECT_EQ(read_file(repo / ".gitignore"), after) << before;
  }
  ASSERT_TRUE(create_worktree(repo, "again", "main"));
  EXPECT_EQ(read_file(repo / ".gitignore"), cases[4].second);
}

TEST_F(CreateWorktree, AttachesToAnExistingBranchWithItsHistory) {
  git_ok(repo, {"branch", "feature/task-2"});
  git_ok(repo, {"checkout", "-q", "feature/task-2"});
  commit_file(repo, "old-work.txt", "kept\n", "earlier work");
  git_ok(repo, {"checkout", "-q", "main"});
  auto info = create_worktree(repo, "task-2", "main");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(read_file(info->path / "old-work.txt"), "kept\n");
}

TEST_F(CreateWorktree, RefusesHostileNamesWithoutRunningGit) {
  const std::pair<std::string, std::string> cases[] = {
      {"--upload-pack=touch pwned", "Invalid branch name: --upload-pack=touch pwned"},
      {"-b", "Invalid branch name: -b"},
      {"main..x", "Invalid branch name: main..x"},
  };
  for (const auto& [base, error] : cases) {
    auto info = create_worktree(repo, "task-3", base);
    ASSERT_FALSE(info) << base;
    EXPECT_EQ(info.error(), error);
  }
  for (const char* id : {"../escape", "", "a/b", ".."}) {
    auto info = create_worktree(repo, id, "main");
    ASSERT_FALSE(info) << id;
    EXPECT_EQ(info.error(), "Invalid worktree id: " + std::string(id));
  }
  EXPECT_FALSE(fs::exists(repo / ".quorvel-worktrees"));
  EXPECT_FALSE(fs::exists(repo / ".gitignore"));
}

TEST_F(CreateWorktree, GitRefusalsAreReportedAfterTheIgnoreChange) {
  auto unknown = create_worktree(repo, "task-4", "no-such-branch");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("git worktree add failed: ")) << unknown.error();
  EXPECT_EQ(read_file(repo / ".gitignore"), ".quorvel-worktrees\n");

  write_file(repo / ".quorvel-worktrees/task-5/stray.txt", "x");
  auto occupied = create_worktree(repo, "task-5", "main");
  ASSERT_FALSE(occupied);
  EXPECT_TRUE(occupied.error().starts_with("git worktree add failed (attach to existing branch): "))
      << occupied.error();
}

// A checkout git cannot fill (a large-file filter that git must run, whose program is not
// installed) fails with git's words and leaves no half-made worktree behind: none on disk, none
// registered with git, no journal for a later start to find.
TEST_F(CreateWorktree, AFillGitRefusesLeavesNoHalfMadeWorktree) {
  write_file(repo / ".gitattributes", "*.bin filter=lfs -text\n");
  write_file(repo / "data.bin", "payload\n");
  git_ok(repo, {"add", ".gitattributes", "data.bin"});
  git_ok(repo, {"commit", "-q", "-m", "large files"});
  git_ok(repo, {"config", "filter.lfs.required", "true"});
  git_ok(repo, {"config", "filter.lfs.process", "quorvel-test-no-such-filter filter-process"});

  auto made = create_worktree(repo, "task-lfs", "main");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("git read-tree -m -u HEAD failed in " +
                                       (repo / ".quorvel-worktrees/task-lfs").string() + ": "))
      << made.error();
  EXPECT_NE(made.error().find("quorvel-test-no-such-filter"), std::string::npos) << made.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo / ".quorvel-worktrees/task-lfs")));
  EXPECT_EQ(git_ok(repo, {"worktree", "list", "--porcelain"}).find("task-lfs"), std::string::npos);
  auto journals = list_journals(repo);
  ASSERT_TRUE(journals) << journals.error();
  EXPECT_TRUE(journals->empty());
}

TEST_F(CreateWorktree, RepositoryWithoutStateDirectoryGetsAPlainWorktree) {
  git_ok(repo, {"rm", "-q", "-r", "--", ".quorvel"});
  git_ok(repo, {"commit", "-q", "-m", "no state"});
  auto info = create_worktree(repo, "task-6", "main");
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(info->path / ".quorvel")));
  EXPECT_FALSE(worktree_has_quorvel_excludes(info->path));
}

TEST_F(CreateWorktree, CopiesOnlyIgnoredAssets) {
  commit_file(repo, ".gitignore", ".env\nconf/\n", "ignore secrets");
  write_file(repo / ".env", "SECRET=1\n");
  ::chmod((repo / ".env").c_str(), 0600);
  write_file(repo / "conf/a.txt", "a");
  fs::create_symlink("a.txt", repo / "conf/link");
  write_file(repo / "untracked.txt", "u");
  set_assets({".env", "conf", "untracked.txt", "../outside", "/etc/passwd"});

  std::string warnings;
  auto info = create_capturing("task-7", "main", warnings);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(read_file(info->path / ".env"), "SECRET=1\n");
  EXPECT_EQ(fs::status(info->path / ".env").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(info->path / "conf/a.txt"), "a");
  ASSERT_TRUE(fs::is_symlink(info->path / "conf/link"));
  EXPECT_EQ(fs::read_symlink(info->path / "conf/link"), "a.txt");
  EXPECT_FALSE(fs::exists(info->path / "untracked.txt"));
  EXPECT_NE(warnings.find("Warning: skipping invalid worktree asset entry \"../outside\" (must be a repo-relative "
                          "path without `..`)."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("entry \"/etc/passwd\""), std::string::npos);
}

// The base branch is someone else's: a folder the main checkout has can be a link there, so an
// asset below it would land wherever the link leads.
TEST_F(CreateWorktree, AnAssetIsNeverCopiedThroughALinkTheBaseBranchCommitted) {
  commit_file(repo, ".gitignore", "conf/.env\n", "ignore secrets");
  commit_file(repo, "conf/keep.txt", "k", "conf");
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside);
  git_ok(repo, {"checkout", "-q", "-b", "theirs"});
  git_ok(repo, {"rm", "-q", "-r", "--cached", "conf"});
  fs::remove_all(repo / "conf");
  fs::create_directory_symlink("../../../outside", repo / "conf");
  git_ok(repo, {"add", "conf"});
  git_ok(repo, {"commit", "-q", "-m", "conf is a link"});
  fs::remove(repo / "conf");
  git_ok(repo, {"checkout", "-q", "main"});
  write_file(repo / "conf/.env", "SECRET=1\n");  // the checkout of main put the folder back
  set_assets({"conf/.env"});

  std::string warnings;
  auto info = create_capturing("task-x", "theirs", warnings);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(fs::is_symlink(info->path / "conf"));
  EXPECT_FALSE(fs::exists(outside / ".env"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_NE(warnings.find("failed to copy worktree asset \"conf/.env\""), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("leads outside the project"), std::string::npos) << warnings;
}

// The worktrees folder is git-ignored, so a shared configuration can name it (or a folder in it)
// as an asset: the new worktree, which lies inside it, would be copied into itself again and
// again, with every other task's worktree, until the paths grew too long.
TEST_F(CreateWorktree, NeverCopiesTheWorktreesFolderIntoANewWorktree) {
  auto first = create_worktree(repo, "task-1", "main");
  ASSERT_TRUE(first) << first.error();
  write_file(first->path / "work.txt", "w");
  set_assets({".quorvel-worktrees", "./.quorvel-worktrees/task-1", ".quorvel-worktrees/"});

  std::string warnings;
  auto info = create_capturing("task-2", "main", warnings);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(info->path / ".quorvel-worktrees"))) << warnings;
  for (const char* entry : {"\".quorvel-worktrees\"", "\"./.quorvel-worktrees/task-1\"", "\".quorvel-worktrees/\""})
    EXPECT_NE(warnings.find(std::string("Warning: skipping worktree asset entry ") + entry +
                            " (the task worktrees folder is never copied into a worktree)."),
              std::string::npos)
        << warnings;
}

TEST_F(CreateWorktree, DefaultAssetIsDotEnvAndTrackedFilesAreNotCopied) {
  commit_file(repo, ".env", "COMMITTED\n", "tracked env");
  write_file(repo / ".env", "LOCAL EDIT\n");
  auto info = create_worktree(repo, "task-8", "main");
  ASSERT_TRUE(info);
  EXPECT_EQ(read_file(info->path / ".env"), "COMMITTED\n");
}

TEST_F(CreateWorktree, SymlinkGuardPutsTheLinkBackOverWhatGitWrote) {
  auto info = create_worktree(repo, "task-9", "main");
  ASSERT_TRUE(info);
  {
    auto guard = QuorvelSymlinkGuard::stash(info->path);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(info->path / ".quorvel")));
    write_file(info->path / ".quorvel/tasks/keep.md", "as git would check it out\n");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(info->path / ".quorvel")));
  }
  ASSERT_TRUE(fs::is_symlink(info->path / ".quorvel"));
  EXPECT_EQ(fs::read_symlink(info->path / ".quorvel"), repo / ".quorvel");
  EXPECT_EQ(read_file(repo / ".quorvel/tasks/keep.md"), "keep\n");

  // A real directory is left alone.
  auto plain = QuorvelSymlinkGuard::stash(repo);
  ASSERT_TRUE(plain);
}

// Projects whose repository keeps settings for its main checkout in the shared configuration: a
// checkout of a bare repository (core.bare true) and a submodule (core.worktree). The worktree's
// own excludes setting switches on per-worktree configuration, after which git would read those
// settings for every checkout: the project and its worktrees would all be bare, or the new worktree
// checked out over the repository's git directory.
TEST_F(CreateWorktree, KeepsTheMainCheckoutsOwnSettingsToItsOwnCheckout) {
  // A checkout of a bare clone of `repo`, with the bare repository's path.
  auto bare_checkout = [&](const std::string& name) {
    const fs::path bare = root.path() / (name + ".git");
    git_ok(root.path(), {"clone", "-q", "--bare", repo.string(), bare.string()});
    git_ok(bare, {"worktree", "add", "-q", (root.path() / name).string(), "main"});
    return std::make_pair(root.path() / name, bare);
  };
  struct Layout {
    std::string name;
    std::function<std::pair<fs::path, std::optional<fs::path>>()> make;  // the project, a bare repository
  };
  const Layout layouts[] = {
      {"checkout of a bare repository", [&] { return bare_checkout("plain"); }},
      {"the same, its setting copied by a creation stopped part-way",
       [&] {
         auto made = bare_checkout("half-moved");
         git_ok(made.second, {"config", "--file", (made.second / "config.worktree").string(), "core.bare", "true"});
         return made;
       }},
      {"submodule",
       [&]() -> std::pair<fs::path, std::optional<fs::path>> {
         const fs::path super = root.path() / "super";
         quorvel::testing::init_git_repo(super);
         git_ok(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", repo.string(), "sub"});
         return {super / "sub", std::nullopt};
       }},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto [project, bare] = layout.make();
    auto info = create_worktree(project, "task-1", "main");
    ASSERT_TRUE(info) << info.error();
    const fs::path wt = fs::canonical(info->path);
    for (const fs::path& checkout : {fs::canonical(project), wt}) {
      EXPECT_EQ(git_ok(checkout, {"rev-parse", "--is-bare-repository"}), "false") << checkout;
      EXPECT_EQ(fs::path(git_ok(checkout, {"rev-parse", "--show-toplevel"})), checkout);
    }
    EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
    EXPECT_EQ(fs::path(git_ok(wt, {"config", "--worktree", "core.excludesFile"})).filename(), "quorvel-excludes");
    EXPECT_EQ(read_file(wt / "README"), "seed\n");
    if (bare) {
      EXPECT_EQ(git_ok(*bare, {"rev-parse", "--is-bare-repository"}), "true");
    }
  }
}

TEST_F(CreateWorktree, RemarkingWithoutTrackedStateFilesSucceeds) {
  git_ok(repo, {"rm", "-q", "-r", "--cached", "--", ".quorvel"});
  git_ok(repo, {"commit", "-q", "-m", "untrack"});
  EXPECT_TRUE(reapply_skip_worktree_to_quorvel_index(repo));
}

// A disk that fills up while an asset is copied: the worktree gets no cut-short copy of the
// builder's file (an `.env` missing its last lines would be taken for the whole one), and a file
// copied whole before it stays.
TEST(CopyWorktreeAsset, ACopyCutShortLeavesNoPartOfTheFile) {
  quorvel::testing::TempDir dir;
  const fs::path src = dir.path() / "src";
  write_file(src / "a-small.env", "KEY=1\n");
  write_file(src / "b-large.env", std::string(64 * 1024, 'x'));
  fs::permissions(src / "a-small.env", fs::perms::owner_read | fs::perms::owner_write);
  auto error = quorvel::testing::error_with_file_size_limit(4096, [&]() -> Status {
    for (const char* name : {"a-small.env", "b-large.env"})
      QV_TRY(copy_path_recursive(src / name, dir.path() / "dst" / name));
    return ok();
  });
  ASSERT_TRUE(error) << "the copy succeeded";
  EXPECT_NE(error->find("File too large"), std::string::npos) << *error << "\n";
  EXPECT_EQ(read_file(dir.path() / "dst" / "a-small.env"), "KEY=1\n");
  EXPECT_EQ(fs::status(dir.path() / "dst" / "a-small.env").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir.path() / "dst" / "b-large.env"));
}

}  // namespace
}  // namespace quorvel::worktree
