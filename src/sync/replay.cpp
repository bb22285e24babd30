/*
 * Rebuilds the sync's own unpushed commits on top of origin's branch, so that the result can be
 * pushed as a fast-forward. replay_onto_origin pins both tips, lists the local commits and refuses
 * the replay if one of them is foreign. It then merges each commit with origin, settles conflicts
 * in the memory store and the state readme through their own merges, and chains the resulting
 * trees into new commits. All of this writes only git objects and a temporary index; the branch
 * moves in the last step, so an earlier return leaves it where it was.
 */
#include "sync/replay.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "memory/categories.hpp"
#include "memory/store_merge.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/plumbing_merge.hpp"
#include "worktree/temp_index.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplayIndex = "quorvel-sync-replay.index";
constexpr std::string_view kArtifactSubject = "chore(quorvel):";
constexpr std::string_view kStateDir = ".quorvel/";
// Must stay above the two paths built from it: strings at namespace scope are initialized in the
// order of their definitions within a file.
const std::string kMemoryDir = ".quorvel/memory/";
const std::string kEntries = kMemoryDir + "entries.jsonl";
const std::string kProjectJson = kMemoryDir + "project.json";

using Kind = ReplayResult::Kind;

ReplayResult result(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// Covers both ways a call can fail: git ran and exited with an error, or there is no process
// output at all.
std::string failure_text(const Result<platform::ProcessOutput>& out) {
  return out ? worktree::git_failure(*out) : out.error();
}

Result<std::string> git_out(const fs::path& repo, std::vector<std::string> args, const worktree::GitOptions& options = {}) {
  // Copied before `args` is moved away, for the error text. `args` must hold at least the
  // subcommand.
  const std::string name = args.front();
  auto out = worktree::git(repo, std::move(args), options);
  if (!out || !out->success()) return fail("git " + name + " failed: " + failure_text(out));
  return worktree::git_text(out->out);
}

// The `^{commit}` suffix makes git follow a tag to its commit and reject any other object. Every
// failure, not just a missing ref, comes back as none.
std::optional<std::string> commit_id(const fs::path& repo, const std::string& spec) {
  auto id = git_out(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", spec + "^{commit}"});
  return id ? std::optional(*id) : std::nullopt;
}

struct LocalCommit {
  std::string id;
  // 0 for a root commit, 2 or more for a merge; only commits with exactly 1 are replayed.
  std::size_t parents = 0;
  std::string author_name, author_email, author_date;
  std::string message;
  std::vector<std::string> files;  // what it changes
};

// Gives one part more than there are separators, so empty text yields one empty part and
// neighbouring separators yield an empty part between them. The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// The commits of `range`, oldest first, with the files each changes.
Result<std::vector<LocalCommit>> local_commits(const fs::path& repo, const std::string& range) {
  auto meta = worktree::git(repo, {"log", "-z", "--reverse", "--date=raw",
                                   "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%ad%x1f%B", "--end-of-options", range});
  if (!meta || !meta->success()) return fail("git log failed: " + failure_text(meta));
  std::vector<LocalCommit> commits;
  for (auto record : worktree::nul_fields(meta->out)) {
    if (record.empty()) continue;
    const auto fields = split(record, '\x1f');
    // More than six fields are fine: a message may itself contain the separator. Fewer means the
    // record cannot be trusted to line up with the format.
    if (fields.size() < 6) return fail("git log printed an unexpected record");
    LocalCommit c{.id = std::string(fields[0]),
                  .author_name = std::string(fields[2]),
                  .author_email = std::string(fields[3]),
                  .author_date = std::string(fields[4])};
    // A root commit has an empty parent field, which splits into one empty part; adding the test
    // instead of 1 keeps its count at 0.
    for (auto parent : split(fields[1], ' ')) c.parents += !parent.empty();
    // The message is the rest, separators and all.
    c.message = std::string(record.substr(fields[0].size() + fields[1].size() + fields[2].size() + fields[3].size() +
                                          fields[4].size() + 5));
    commits.push_back(std::move(c));
  }
  // Each commit's files: "\x1e<id>\0\n<file>\0<file>\0..." per commit.
  auto names = worktree::git(repo, {"log", "-z", "--reverse", "--no-renames", "--format=%x1e%H", "--name-only",
                                    "--end-of-options", range});
  if (!names || !names->success()) return fail("git log failed: " + failure_text(names));
  // Both logs walk the same range in the same order, so the n-th chunk belongs to the n-th commit,
  // and the id is compared to prove it. Because renames are off, a moved file is listed under its
  // old and its new path, and a move out of or into the state directory shows both ends.
  std::size_t index = 0;
  for (auto chunk : split(names->out, '\x1e')) {
    if (chunk.empty()) continue;
    const auto fields = worktree::nul_fields(chunk);
    if (index >= commits.size() || fields.empty() || fields[0] != commits[index].id)
      return fail("git log listed other commits than asked");
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // Trimming removes the newline git puts before a commit's first file name.
      const std::string_view path = util::trim(fields[i]);
      if (!path.empty()) commits[index].files.emplace_back(path);
    }
    ++index;
  }
  return commits;
}

bool is_memory_file(const std::string& path) {
  if (path == kEntries || path == kProjectJson) return true;
  return std::any_of(memory::kMemoryFiles.begin(), memory::kMemoryFiles.end(),
                     [&](const auto& f) { return path == kMemoryDir + std::string(f.file); });
}

// The files "<rev>:<path>" in one go; none for a path the revision lacks.
Result<std::vector<std::optional<std::string>>> read_blobs(const fs::path& repo, const std::vector<std::string>& specs) {
  std::string input;
  for (const auto& s : specs) input += s + "\n";
  auto out = worktree::git(repo, {"cat-file", "--batch"}, {.stdin_data = input});
  if (!out || !out->success()) return fail("git cat-file failed: " + failure_text(out));
  std::vector<std::optional<std::string>> blobs;
  std::string_view rest = out->out;
  // Replies come in the order of the specs. A file is answered by "<id> blob 5", a newline, its 5
  // bytes and one more newline, hence the `*size + 1`; an absent path gets a single line ending in
  // "missing" and no content. Reading by size keeps newlines inside a file from being taken for
  // the next header.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return fail("git cat-file printed less than asked");
    const auto header = split(rest.substr(0, nl), ' ');
    rest.remove_prefix(nl + 1);
    if (header.size() == 2 && header[1] == "missing") {
      blobs.emplace_back(std::nullopt);
      continue;
    }
    const auto size = header.size() == 3 && header[1] == "blob" ? worktree::parse_u32(header[2]) : std::nullopt;
    if (!size || rest.size() < *size + 1) return fail("git cat-file: not a file: " + specs[i]);
    blobs.emplace_back(std::string(rest.substr(0, *size)));
    rest.remove_prefix(*size + 1);
  }
  return blobs;
}

// Stores the text as an object and returns its id. Nothing refers to it until a tree is built with
// it.
Result<std::string> write_blob(const fs::path& repo, const std::string& text) {
  return git_out(repo, {"hash-object", "-w", "--stdin"}, {.stdin_data = text});
}

// What replaces conflicted files in a merged tree: path and blob id.
using Resolution = std::vector<std::pair<std::string, std::string>>;

// The memory store merged by entry, with its rendered files and metadata.
Result<Resolution> resolve_memory(const fs::path& repo, const std::string& base, const std::string& ours,
                                  const std::string& theirs) {
  std::vector<std::string> specs;
  for (const auto& rev : {base, ours, theirs})
    for (const auto& path : {kEntries, kProjectJson}) specs.push_back(rev + ":" + path);
  QV_TRY_ASSIGN(auto blobs, read_blobs(repo, specs));
  // The specs run by revision, two files each, so side(1), which is `ours`, takes blobs[2] for the
  // entries and blobs[3] for project.json. A revision without one of the files passes none for it.
  auto side = [&](std::size_t i) { return memory::store_merge::MemoryFiles{blobs[2 * i], blobs[2 * i + 1]}; };
  QV_TRY_ASSIGN(auto merged, memory::store_merge::merge_memory(side(0), side(1), side(2)));
  Resolution out;
  QV_TRY_ASSIGN(auto entries, write_blob(repo, merged.entries));
  out.emplace_back(kEntries, std::move(entries));
  for (const auto& [file, text] : merged.rendered) {
    QV_TRY_ASSIGN(auto blob, write_blob(repo, text));
    out.emplace_back(kMemoryDir + file, std::move(blob));
  }
  // Without a merged project.json no replacement is listed, and the one in the merged tree stays.
  if (merged.project_json) {
    QV_TRY_ASSIGN(auto blob, write_blob(repo, *merged.project_json));
    out.emplace_back(kProjectJson, std::move(blob));
  }
  return out;
}

// A file the program writes from other records, merged by its owner.
Result<std::string> resolve_derived(const fs::path& repo, const std::string& path, const std::string& base,
                                    const std::string& ours, const std::string& theirs,
                                    const DerivedFileMerge& merge) {
  if (!merge) return fail("no merge for " + path);
  QV_TRY_ASSIGN(auto blobs, read_blobs(repo, {base + ":" + path, ours + ":" + path, theirs + ":" + path}));
  // A file deleted on one side has no text to merge; the caller reports this as a conflict.
  if (!blobs[1] || !blobs[2]) return fail(path + " is missing on one side");
  // Written by both sides since they parted: the base is empty.
  auto merged = merge(path, blobs[0].value_or(""), *blobs[1], *blobs[2]);
  if (!merged) return fail(path + " does not merge");
  return write_blob(repo, *merged);
}

// `tree` with the resolved files put in, built in the replay's own temporary index.
Result<std::string> apply_resolution(const fs::path& repo, std::optional<worktree::TempIndex>& index,
                                     const std::string& tree, const Resolution& resolution) {
  // Taken only when the first commit needs a resolution, then reused for later ones. `read-tree`
  // replaces the whole content each time, so nothing carries over from the commit before.
  if (!index) {
    auto taken = worktree::TempIndex::take(repo, kReplayIndex);
    if (!taken) return fail(taken.error());
    index.emplace(std::move(*taken));
  }
  QV_TRY(git_out(repo, {"read-tree", tree}, index->options()));
  std::vector<std::string> args = {"update-index", "--add"};
  // Each entry reads "100644,<blob>,<path>", a regular file that is not executable. `--add` is
  // needed for paths the merged tree does not have yet.
  for (const auto& [path, blob] : resolution) args.insert(args.end(), {"--cacheinfo", "100644," + blob + "," + path});
  QV_TRY(git_out(repo, std::move(args), index->options()));
  return git_out(repo, {"write-tree"}, index->options());
}

}  // namespace

ReplayResult replay_onto_origin(const fs::path& repo, const std::string& branch, bool checked_out,
                                const DerivedFileMerge& merge_derived) {
  // From here on the ids are used, not the names, so a fetch or commit that moves either branch
  // meanwhile does not change what is replayed.
  const auto local = commit_id(repo, "refs/heads/" + branch);
  const auto origin = commit_id(repo, "refs/remotes/origin/" + branch);
  if (!local || !origin) return result(Kind::Failed, "the branch or origin's branch is missing");
  auto fork = git_out(repo, {"merge-base", *local, *origin});
  if (!fork) return result(Kind::NotOurs, "no history in common with origin");
  const std::string range = *origin + ".." + *local;

  auto commits = local_commits(repo, range);
  if (!commits) return result(Kind::Failed, commits.error());
  // The range is empty when origin already contains the local tip.
  if (commits->empty()) return result(Kind::Failed, "nothing to replay");
  bool local_memory = false;
  for (const auto& c : *commits) {
    // One foreign commit stops the whole replay before anything is written. Merges and root
    // commits are refused as well, since each new commit gets exactly one parent.
    if (c.parents != 1 || !c.message.starts_with(kArtifactSubject))
      return result(Kind::NotOurs, "commit " + c.id + " is not one of the sync's own");
    for (const auto& path : c.files) {
      if (!path.starts_with(kStateDir)) return result(Kind::NotOurs, "commit " + c.id + " changes " + path);
      local_memory = local_memory || is_memory_file(path);
    }
  }
  // When both sides changed the memory store it is merged by entry in every replayed commit from
  // the first that changed it on, whatever a merge of its lines says: the rendered files and
  // their hashes must follow the merged entries.
  bool both_memory = false;
  if (local_memory) {
    auto diff = worktree::git(repo, {"diff", "--quiet", *fork, *origin, "--", kMemoryDir});
    // With `--quiet`, exit code 0 means no difference and 1 means origin changed the memory
    // directory since the fork; anything else is a real failure.
    if (!diff || (!diff->success() && diff->exit_code != 1)) return result(Kind::Failed, "git diff failed: " + failure_text(diff));
    both_memory = !diff->success();
  }

  // Each commit's own change, on origin's files: origin merged with the commit over the fork
  // point is origin plus everything up to it, so one after another they add one change each.
  std::optional<worktree::TempIndex> index;
  // Needed because each merge starts again from origin. If commit A changes memory and B only
  // another state file, B's merged tree still holds a line merge of A's memory change; the
  // resolution kept from A replaces it there too.
  std::optional<Resolution> memory;  // the last commit's, while later ones leave memory alone
  std::string parent = *origin;
  for (const auto& c : *commits) {
    const worktree::MergeTreeOutcome merged = worktree::run_merge_tree(repo, *origin, c.id);
    if (merged.kind == worktree::MergeTreeOutcome::Kind::ToolingError) return result(Kind::Failed, merged.message);
    const std::string conflict = worktree::format_merge_tree_conflict_message(merged.stderr_text, merged.paths);
    if (!merged.tree) return result(Kind::Conflict, conflict);
    const bool touches_memory = std::any_of(c.files.begin(), c.files.end(), is_memory_file);
    if (both_memory && touches_memory) {
      auto resolved = resolve_memory(repo, *fork, *origin, c.id);
      if (!resolved) return result(Kind::Conflict, resolved.error());
      memory = std::move(*resolved);
    }
    Resolution resolution = memory.value_or(Resolution{});
    // Each conflicted path must either get a replacement or end the replay, because the tree is
    // committed as it stands. Memory files are already covered once `memory` is set; of the others
    // only the state readme has a merge of its own.
    for (const auto& path : merged.paths) {
      if (memory && is_memory_file(path)) continue;
      if (path != kStateReadme) return result(Kind::Conflict, conflict);
      auto blob = resolve_derived(repo, path, *fork, *origin, c.id, merge_derived);
      if (!blob) return result(Kind::Conflict, blob.error());
      resolution.emplace_back(path, std::move(*blob));
    }
    std::string tree = *merged.tree;
    if (!resolution.empty()) {
      auto built = apply_resolution(repo, index, tree, resolution);
      if (!built) return result(Kind::Failed, built.error());
      tree = *built;
    }
    // Keeps the author and the raw date of the old commit, while the committer is left to git's
    // own settings. The message goes through standard input, so its line breaks survive.
    // `commit-tree` runs no hooks and moves no ref.
    auto made = git_out(repo, {"commit-tree", tree, "-p", parent},
                        {.env = {{"GIT_AUTHOR_NAME", c.author_name},
                                 {"GIT_AUTHOR_EMAIL", c.author_email},
                                 {"GIT_AUTHOR_DATE", c.author_date}},
                         .stdin_data = c.message});
    if (!made) return result(Kind::Failed, made.error());
    // Chains the new commits: for A and B on origin O, A' gets parent O and B' gets parent A'.
    // After the loop this is the new tip.
    parent = *made;
  }
  if (index) index->discard();

  // Nothing has moved so far. The branch moves only from where it was when the replay began.
  if (commit_id(repo, "refs/heads/" + branch) != local) return result(Kind::Failed, "the branch moved meanwhile");
  // `checked_out` must be true only when HEAD in `repo` is on this branch, since `reset` moves
  // whatever HEAD names. It takes the index and files along, and `--keep` refuses when a file with
  // uncommitted changes would have to change, which is reported as Blocked. For a branch not
  // checked out, `update-ref` moves the ref alone and gets the old id, so git itself refuses if
  // the branch is elsewhere by then.
  auto moved = checked_out ? worktree::git(repo, {"reset", "--quiet", "--keep", parent})
                           : worktree::git(repo, {"update-ref", "-m", "quorvel sync: replay on origin",
                                                  "refs/heads/" + branch, parent, *local});
  if (!moved || !moved->success()) return result(checked_out ? Kind::Blocked : Kind::Failed, failure_text(moved));
  return result(Kind::Replayed);
}

}  // namespace quorvel::sync::orchestrator
