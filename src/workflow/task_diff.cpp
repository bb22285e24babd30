#include "workflow/task_diff.hpp"

#include <system_error>

#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "util/alongside.hpp"
#include "util/file_text.hpp"
#include "util/shown_names.hpp"
#include "util/utf8.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"
#include "worktree/temp_index.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBinaryProbe = 8192;
// Names with letters beyond ASCII stay as they are in the headers; git still quotes (C style) a
// name with a quote, a backslash or a control character, which the page's reader undoes. The page
// takes the names from the "a/" and "b/" sides and fills the lines between hunks from the file
// itself, so the builder's diff settings that drop or rename the sides (diff.noprefix,
// diff.mnemonicPrefix) or show a converted text in place of the file's (textconv) are overridden.
const std::vector<std::string> kDiffCommand = {"-c",           "core.quotePath=false", "diff",          "--no-color",
                                               "--no-ext-diff", "--no-textconv",        "--src-prefix=a/", "--dst-prefix=b/"};

std::optional<fs::path> usable_worktree(const fs::path& repo, const tasks::StateJson& state) {
  return worktree::live_worktree(repo, state.worktree_path);
}

}  // namespace

std::optional<std::string> surviving_branch(const fs::path& repo, const tasks::StateJson& state) {
  if (!state.worktree_path) return std::nullopt;
  const std::string branch = worktree::feature_branch_for(state.id);
  if (!worktree::is_safe_branch_name(repo, branch)) return std::nullopt;
  auto found = worktree::git(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + branch});
  if (!found || !found->success()) return std::nullopt;
  return branch;
}

namespace {

// Another branch or a detached HEAD checked out there by hand: completion merges the task branch,
// not that checkout, so neither its commits nor its files are the task's change. When git cannot
// tell what is checked out, the worktree is taken as holding the task branch.
bool holds_task_branch(const fs::path& wt, const tasks::StateJson& state) {
  auto ref = worktree::checked_out_ref(wt);
  return !ref || *ref == "refs/heads/" + worktree::feature_branch_for(state.id);
}

// Off its branch, or the worktree's folder has gone (removed by hand) while its branch stays: what
// was committed there is still the task's change, and "no changes" would not be so. What was not
// committed went with the folder.
std::optional<TaskChangeSource> committed_source(const fs::path& repo, const tasks::StateJson& state) {
  if (auto branch = surviving_branch(repo, state)) return TaskChangeSource{repo, std::move(*branch), false};
  return std::nullopt;
}

}  // namespace

std::optional<TaskChangeSource> task_change_source(const fs::path& repo, const tasks::StateJson& state) {
  auto wt = usable_worktree(repo, state);
  if (wt && holds_task_branch(*wt, state)) return TaskChangeSource{std::move(*wt), "HEAD", true};
  return committed_source(repo, state);
}

namespace {

// The diff command with the output `format` options.
std::vector<std::string> diff_command(const std::vector<std::string>& format) {
  std::vector<std::string> args = kDiffCommand;
  args.insert(args.end(), format.begin(), format.end());
  return args;
}

// `revisions`: what git diffs, as its arguments name it (one revision, a range, or an option and
// its revision).
std::optional<std::string> diff_output(const fs::path& wt, const std::vector<std::string>& revisions,
                                       const std::vector<std::string>& format) {
  std::vector<std::string> args = diff_command(format);
  args.push_back("--find-renames");
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.insert(args.end(), {"--", ".", ":(exclude).quorvel"});
  auto out = worktree::git(wt, std::move(args));
  if (!out || !out->success()) return std::nullopt;
  return util::lossy_utf8(out->out);
}

// The nearest UTF-8 character boundary at or before `pos`.
std::size_t char_boundary(std::string_view text, std::size_t pos) {
  while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

bool looks_binary(std::string_view content) {
  return content.substr(0, kBinaryProbe).find('\0') != std::string_view::npos || !util::is_valid_utf8(content);
}

// The path as a relative one: no absolute path, no "..".
Result<fs::path> relative_path(std::string_view path) {
  const fs::path rel = fs::path(std::string(path)).lexically_normal();
  if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") return fail("Invalid path: directory traversal not allowed");
  return rel;
}

// The path as a relative one that stays inside the worktree: no absolute path, no "..", and
// (once links are followed) still under the worktree.
Result<fs::path> contained_path(const fs::path& wt, std::string_view path) {
  QV_TRY_ASSIGN(const fs::path rel, relative_path(path));
  std::error_code ec;
  const fs::path root = fs::canonical(wt, ec);
  if (ec) return fail("Worktree path not found");
  const fs::path full = fs::weakly_canonical(root / rel, ec);
  if (ec) return fail("Invalid path: directory traversal not allowed");
  auto mismatch = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (mismatch.first != root.end()) return fail("Invalid path: directory traversal not allowed");
  return rel;
}

bool names_state_dir(const fs::path& rel) { return !rel.empty() && *rel.begin() == ".quorvel"; }

// The file committed at `head` that `shown` (a name as the list showed it) stands for.
std::optional<fs::path> committed_path_shown_as(const fs::path& dir, const std::string& head, std::string_view shown) {
  auto listed = worktree::git(dir, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", "--end-of-options", head});
  if (!listed || !listed->success()) return std::nullopt;
  auto name = util::name_shown_as(worktree::nul_fields(listed->out), shown);
  if (!name) return std::nullopt;
  return fs::path(std::string(*name));
}

}  // namespace

namespace {

// The answer's object with room for its three keys: adding one never moves (and so never copies)
// the diff text already in place, which can be megabytes.
nlohmann::ordered_json diff_answer() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out.get_ref<nlohmann::ordered_json::object_t&>().reserve(3);
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const TaskDiff& diff) {
  nlohmann::ordered_json out = diff_answer();
  out["baseBranch"] = diff.base_branch;
  out["diffText"] = diff.diff_text;
  out["truncated"] = diff.truncated;
  return out;
}

nlohmann::ordered_json to_json(TaskDiff&& diff) {
  nlohmann::ordered_json out = diff_answer();
  out["baseBranch"] = std::move(diff.base_branch);
  out["diffText"] = std::move(diff.diff_text);
  out["truncated"] = diff.truncated;
  return out;
}

nlohmann::ordered_json to_json(const TaskDiffFiles& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TaskDiffFile& file : files.files) {
    list.push_back({{"path", file.path},
                    {"oldPath", file.old_path},
                    {"changeKind", file.change_kind},
                    {"additions", file.additions},
                    {"deletions", file.deletions}});
  }
  nlohmann::ordered_json out;
  out["baseBranch"] = files.base_branch;
  out["files"] = std::move(list);
  return out;
}

nlohmann::ordered_json to_json(const TaskFileContent& content) {
  nlohmann::ordered_json out;
  out["lines"] = content.lines;
  return out;
}

void truncate_task_diff(TaskDiff& diff, std::size_t limit) {
  if (diff.diff_text.size() <= limit) return;
  std::size_t cut = char_boundary(diff.diff_text, limit);
  const std::size_t last_section = std::string_view(diff.diff_text).substr(0, cut).rfind("\ndiff --git");
  if (last_section != std::string_view::npos) cut = last_section;
  diff.diff_text.resize(cut);
  diff.truncated = true;
}

std::string untracked_files_diff(const fs::path& wt, const std::vector<std::string>& format) {
  auto listed = worktree::git(wt, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!listed || !listed->success()) return {};
  std::string paths;
  for (std::string_view path : worktree::nul_fields(listed->out)) {
    if (path.empty() || path == ".quorvel" || path.starts_with(".quorvel/")) continue;
    paths.append(path).push_back('\0');
  }
  if (paths.empty()) return {};
  // One diff for all of them: the files are added as intended (no content) to a temporary index of
  // their own, whose diff against the working tree is then each file as new. One git run instead
  // of one per file; the worktree's own index is left alone.
  auto index = worktree::TempIndex::take(wt, "quorvel-untracked-index");
  if (!index) return {};
  auto options = index->options(std::move(paths));
  // Names are taken as they are, never as patterns.
  options.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  std::string out;
  // A file git cannot add (a folder that is a repository with nothing checked out yet) is left out
  // and the others still added: git then exits with 1 instead of adding none.
  auto added = worktree::git(wt, {"add", "--intent-to-add", "--ignore-errors", "--pathspec-from-file=-", "--pathspec-file-nul"},
                             options);
  if (added && (added->success() || added->exited_with(1))) {
    options.stdin_data.reset();
    auto diff = worktree::git(wt, diff_command(format), options);
    if (diff && diff->success()) out = util::lossy_utf8(diff->out);
  }
  index->discard();
  return out;
}

namespace {

// The worktree's files against the merge base of `base` and its HEAD, in one git run. Git refuses
// that when the two have several merge bases (or predates the option): then against the one `git
// merge-base` names, as two runs.
std::optional<std::string> tracked_since_merge_base(const fs::path& wt, const std::string& base,
                                                    const std::vector<std::string>& format) {
  if (auto text = diff_output(wt, {"--merge-base", "--end-of-options", base}, format)) return text;
  auto merge_base = worktree::git(wt, {"merge-base", "--end-of-options", base, "HEAD"});
  if (!merge_base || !merge_base->success()) return std::nullopt;
  const std::string base_commit = worktree::git_text(merge_base->out);
  if (base_commit.empty()) return std::nullopt;
  return diff_output(wt, {base_commit}, format);
}

// Everything the worktree changed since the merge base, untracked files after it as new. The
// untracked files are found and read (through an index of their own) while the tracked change
// is: neither waits for the other.
std::optional<std::string> worktree_change(const fs::path& wt, const std::string& base, const std::vector<std::string>& format) {
  auto untracked = util::alongside([&wt, &format] { return untracked_files_diff(wt, format); });
  auto text = tracked_since_merge_base(wt, base, format);
  std::string new_files = untracked.get();
  if (text) *text += new_files;
  return text;
}

// Git's diff of the task's change in the form `format` asks for: its committed work against the
// base branch, or with the working tree everything since the merge base, untracked files after
// it as new. Nothing without a usable worktree and base branch, or when git fails.
std::optional<std::string> task_diff_output(const fs::path& repo, const tasks::StateJson& state, IncludeWorkingTree include,
                                            const std::vector<std::string>& format) {
  const std::string base = state.worktree_base_branch.value_or("");
  if (base.empty()) return std::nullopt;
  auto wt = usable_worktree(repo, state);
  if (include == IncludeWorkingTree::Yes && wt && worktree::is_safe_branch_name(*wt, base)) {
    // A worktree holds its task branch unless someone checked out another there by hand: its
    // change is read while git is asked which branch it holds, not after, and dropped (once read)
    // when it holds another.
    auto change = util::alongside([&wt, &base, &format] { return worktree_change(*wt, base, format); });
    if (holds_task_branch(*wt, state)) return change.get();
    change.wait();
    wt.reset();
  }
  auto source = wt && holds_task_branch(*wt, state) ? std::optional(TaskChangeSource{std::move(*wt), "HEAD", true})
                                                    : committed_source(repo, state);
  if (!source || !worktree::is_safe_branch_name(source->dir, base)) return std::nullopt;
  if (include == IncludeWorkingTree::No || !source->working_tree)
    return diff_output(source->dir, {base + "..." + source->head}, format);
  return worktree_change(source->dir, base, format);
}

const std::vector<std::string> kFileListFormat = {"--raw", "--numstat", "-z"};

}  // namespace

TaskDiff compute_task_diff(const fs::path& repo, const tasks::StateJson& state, IncludeWorkingTree include) {
  TaskDiff result{state.worktree_base_branch.value_or(""), {}, false};
  auto text = task_diff_output(repo, state, include, {});
  if (!text) return result;
  result.diff_text = std::move(*text);
  truncate_task_diff(result);
  return result;
}

std::vector<TaskDiffFile> parse_diff_files(std::string_view raw_numstat) {
  // Git writes every file's raw line first (":<modes> <ids> <status>", then its name, or its two
  // names on a rename), then every file's counts ("<added>\t<deleted>\t<name>", or "-\t-\t" for a
  // binary file; the name empty and the two names after it on a rename), in the same order.
  const std::vector<std::string_view> fields = worktree::nul_fields(raw_numstat);
  std::vector<TaskDiffFile> files;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.starts_with(':')) {
      const std::string_view letters = field.substr(field.rfind(' ') + 1);
      const char status = letters.empty() ? 'M' : letters.front();
      const bool two_names = status == 'R' || status == 'C';
      if (i + (two_names ? 2 : 1) >= fields.size()) break;
      TaskDiffFile file;
      file.old_path = std::string(fields[i + 1]);
      file.path = std::string(fields[i + (two_names ? 2 : 1)]);
      file.change_kind = status == 'A' ? "added" : status == 'D' ? "deleted" : two_names ? "renamed" : "modified";
      files.push_back(std::move(file));
      i += two_names ? 2 : 1;
      continue;
    }
    const std::size_t tab1 = field.find('\t');
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : field.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    if (tab2 + 1 == field.size()) i += 2;  // a rename's two names follow
    if (counted >= files.size()) continue;
    TaskDiffFile& file = files[counted++];
    const std::string_view added = field.substr(0, tab1);
    const std::string_view deleted = field.substr(tab1 + 1, tab2 - tab1 - 1);
    if (added == "-") {
      file.change_kind = "binary";
      continue;
    }
    file.additions = worktree::parse_u32(added).value_or(0);
    file.deletions = worktree::parse_u32(deleted).value_or(0);
  }
  return files;
}

std::optional<std::vector<TaskDiffFile>> diff_files_between(const fs::path& dir, const std::string& from,
                                                            const std::string& to) {
  auto output = diff_output(dir, {from + ".." + to}, kFileListFormat);
  if (!output) return std::nullopt;
  return parse_diff_files(*output);
}

TaskDiffFiles compute_task_diff_files(const fs::path& repo, const tasks::StateJson& state, IncludeWorkingTree include) {
  TaskDiffFiles result{state.worktree_base_branch.value_or(""), {}};
  if (auto output = task_diff_output(repo, state, include, kFileListFormat)) result.files = parse_diff_files(*output);
  return result;
}

Result<std::vector<std::string>> compute_task_file_lines(const fs::path& repo, const tasks::StateJson& state,
                                                         std::string_view path, IncludeWorkingTree include) {
  if (path.empty()) return fail("Path must not be empty");
  if (path.find("..") != std::string_view::npos) return fail("Invalid path: directory traversal not allowed");
  // Normalised first, so "./.quorvel/x" or "a/../.quorvel" cannot slip past the check.
  if (names_state_dir(fs::path(std::string(path)).lexically_normal()) || path == ".quorvel")
    return fail("Path not available for expansion");
  if (!state.worktree_path) return fail("Task has no worktree");
  // The same commit the task's file list is read from, so every file it lists can be expanded.
  auto source = task_change_source(repo, state);
  if (!source) return fail("Worktree path not found");
  // Links are followed only where files are read from disk; a commit's paths are the commit's.
  auto rel = source->working_tree ? contained_path(source->dir, path) : relative_path(path);
  if (!rel) return fail(rel.error());
  // A listed name with U+FFFD may stand for a name that is not UTF-8: the file it stands for is
  // opened, and checked again, since it is another path.
  const bool from_commit = include == IncludeWorkingTree::No || !source->working_tree;
  if (util::may_stand_for_other_bytes(path)) {
    const std::optional<fs::path> real = from_commit ? committed_path_shown_as(source->dir, source->head, path)
                                                     : util::path_shown_as(source->dir, *rel);
    if (!real) return fail((from_commit ? "File not found at HEAD: " : "File not found: ") + std::string(path));
    rel = source->working_tree ? contained_path(source->dir, real->native()) : relative_path(real->native());
    if (!rel) return fail(rel.error());
  }

  std::string content;
  if (from_commit) {
    auto shown = worktree::git(source->dir, {"show", source->head + ":" + rel->generic_string()});
    if (!shown) return fail("git show failed: " + shown.error());
    if (!shown->success()) return fail("File not found at HEAD: " + std::string(path));
    if (shown->out.size() > kTaskFileViewLimit) return fail("File too large to expand (exceeds 2 MB limit)");
    content = std::move(shown->out);
  } else {
    const fs::path full = source->dir / *rel;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return fail("File not found: " + std::string(path));
    const auto size = fs::file_size(full, ec);
    if (ec) return fail("Cannot read file metadata: " + util::os_error(ec.value()));
    if (size > kTaskFileViewLimit) return fail("File too large to expand (exceeds 2 MB limit)");
    auto bytes = util::read_file_bytes(full);
    if (!bytes) return fail("Failed to read file: " + bytes.error());
    content = std::move(*bytes);
  }
  if (looks_binary(content)) return fail("Binary file — cannot expand");
  return tasks::split_file_lines(content);
}

namespace {

struct TaskView {
  fs::path repo;
  tasks::StateJson record;
};

// The common start of both commands: the task's record and the open project.
Result<TaskView> task_view(const std::string& id, state::AppState& state) {
  auto dir = tasks::existing_task_dir(id, state);
  if (!dir) return fail(dir.error());
  auto record = tasks::read_state_json(*dir);
  if (!record) return fail(record.error());
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  return TaskView{std::move(*repo), std::move(*record)};
}

}  // namespace

Result<TaskDiff> get_task_diff(const std::string& id, IncludeWorkingTree include, state::AppState& state) {
  auto view = task_view(id, state);
  if (!view) return fail(view.error());
  return compute_task_diff(view->repo, view->record, include);
}

Result<TaskDiffFiles> get_task_diff_files(const std::string& id, IncludeWorkingTree include, state::AppState& state) {
  auto view = task_view(id, state);
  if (!view) return fail(view.error());
  return compute_task_diff_files(view->repo, view->record, include);
}

Result<TaskFileContent> get_task_file_lines(const std::string& id, const std::string& path, IncludeWorkingTree include,
                                            state::AppState& state) {
  auto view = task_view(id, state);
  if (!view) return fail(view.error());
  auto lines = compute_task_file_lines(view->repo, view->record, path, include);
  if (!lines) return fail(lines.error());
  return TaskFileContent{std::move(*lines)};
}

}  // namespace quorvel::workflow
