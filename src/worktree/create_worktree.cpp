#include "worktree/create_worktree.hpp"

#include <cerrno>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "util/alongside.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/interrupted.hpp"
#include "worktree/journal.hpp"
#include "worktree/paths.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

void warn_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string fs_error(const std::error_code& ec) { return util::os_error(ec.value()); }

// A text in double quotes with backslash escapes, as diagnostics show user-supplied entries.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool ignores_worktrees(std::string_view text) {
  for (std::string_view line : text_lines(text)) {
    line = util::trim(line);
    while (!line.empty() && line.front() == '/') line.remove_prefix(1);
    while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    if (line == kWorktreesDirName) return true;
  }
  return false;
}

// Adds the worktrees folder to the ignore file at `path` (made when missing) unless it lists it
// already; `label` names the file in errors.
Status list_worktrees_in(const fs::path& path, const std::string& label) {
  std::string text;
  if (auto read = util::read_text_file(path)) {
    text = std::move(*read);
  } else {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
      return fail("Failed to read " + label + ": " + read.error());
  }
  if (ignores_worktrees(text)) return ok();
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += std::string(kWorktreesDirName) + "\n";
  if (Status written = util::atomic_write_text(path, text); !written)
    return fail("Failed to write " + label + ": " + written.error());
  return ok();
}

// A clone's own ignore file, `<git-common-dir>/info/exclude`, listing the worktrees folder. Only
// this clone sees it, so nothing of it travels with a commit.
Status exclude_worktrees_locally(const fs::path& repo) {
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(repo));
  const fs::path path = common / "info" / "exclude";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return list_worktrees_in(path, path.string());
}

Status ensure_gitignore_lists_worktrees(const fs::path& repo) {
  const fs::path path = repo / ".gitignore";
  std::error_code link_ec;
  if (fs::is_symlink(fs::symlink_status(path, link_ec))) {
    // git does not follow a `.gitignore` link, so a line added through it would ignore nothing.
    // The link is left as it is and never read (one leading out of the repository would put
    // the file it reaches into the next commit); the line goes to this clone's own excludes.
    if (Status inside = util::check_write_inside(path, repo); !inside)
      warn_line("Warning: not changing .gitignore: " + inside.error() + ". " + std::string(kWorktreesDirName) +
                " is ignored through this clone's info/exclude instead.");
    return exclude_worktrees_locally(repo);
  }
  return list_worktrees_in(path, ".gitignore");
}

// Feeds NUL-separated paths to `git update-index -z <flag> --stdin`.
Result<platform::ProcessOutput> update_index_from_paths(const fs::path& dir, const char* flag,
                                                        const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) {
    input += p;
    input.push_back('\0');
  }
  return git(dir, {"update-index", "-z", flag, "--stdin"}, {.stdin_data = std::move(input)});
}

// The non-empty fields of `-z` output: paths.
std::vector<std::string> split_nul(std::string_view bytes) {
  std::vector<std::string> out;
  for (auto field : nul_fields(bytes))
    if (!field.empty()) out.emplace_back(field);
  return out;
}

// The checkout's git directory, made absolute against the checkout. A checkout's own `.git`
// (a directory, or a linked worktree's "gitdir: <path>" file) answers without running git.
std::optional<fs::path> git_dir_of(const fs::path& dir, std::string* error_text) {
  if (auto own = own_git_dir(dir)) return own;
  auto out = git(dir, {"rev-parse", "--git-dir"});
  if (!out) {
    if (error_text) *error_text = "Failed to invoke git rev-parse --git-dir: " + out.error();
    return std::nullopt;
  }
  if (!out->success()) {
    if (error_text) *error_text = "git rev-parse --git-dir failed in " + dir.string() + ": " + git_failure(*out);
    return std::nullopt;
  }
  std::string text = git_text(out->out);
  if (text.empty()) return std::nullopt;
  fs::path git_dir(text);
  return git_dir.is_absolute() ? git_dir : dir / git_dir;
}

// The worktrees folder is git-ignored, so it passes as an asset: copied into a worktree that lies
// inside it, it would be copied into itself over and over, other tasks' worktrees with it.
bool names_worktrees_folder(std::string_view entry) {
  const fs::path p = fs::path(entry).lexically_normal();
  return !p.empty() && *p.begin() == std::string(kWorktreesDirName);
}

bool is_valid_asset_entry(std::string_view entry) {
  if (entry.empty()) return false;
  fs::path p(entry);
  if (p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// The configured assets to copy into a new worktree: they exist in the main checkout, git
// ignores them there, and the worktree's commit does not track them (git checks those out
// itself). Untracked files the builder has not ignored are not meant to travel. Runs only
// read-only git commands, so it overlaps the worktree's checkout.
std::vector<std::string> assets_to_copy(const fs::path& repo, const fs::path& worktree,
                                       std::vector<std::string> entries) {
  if (entries.empty()) entries = {".env"};
  std::vector<std::string> selected;
  for (const auto& raw : entries) {
    const std::string entry = util::trim_copy(raw);
    if (!is_valid_asset_entry(entry)) {
      warn_line("Warning: skipping invalid worktree asset entry " + debug_quoted(entry) +
                " (must be a repo-relative path without `..`).");
      continue;
    }
    if (names_worktrees_folder(entry)) {
      warn_line("Warning: skipping worktree asset entry " + debug_quoted(entry) +
                " (the task worktrees folder is never copied into a worktree).");
      continue;
    }
    std::error_code ec;
    if (!fs::exists(repo / entry, ec)) continue;
    auto ignored = git(repo, {"check-ignore", "-q", "--", entry});
    if (!ignored || !ignored->success()) continue;
    // The new worktree's index is its commit's tree, so the commit answers what it tracks.
    auto tracked = git(worktree, {"ls-tree", "--name-only", "HEAD", "--", entry});
    if (tracked && tracked->success() && !git_text(tracked->out).empty()) continue;
    selected.push_back(entry);
  }
  return selected;
}

void copy_worktree_assets(const fs::path& repo, const fs::path& worktree, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    // The worktree holds the base branch's tree, which anyone can push: a folder the main checkout
    // has may be a link there, and the builder's secrets must not be written wherever it leads.
    Status copied = util::check_write_inside(worktree / entry, worktree);
    if (copied) copied = copy_path_recursive(repo / entry, worktree / entry);
    if (!copied)
      warn_line("Warning: failed to copy worktree asset " + debug_quoted(entry) + " into " + worktree.string() + ": " +
                copied.error() + ". Worktree is still usable.");
  }
}

// Marks the tracked `.quorvel` entries of the worktree's index skip-worktree; the two callers
// word their errors differently.
struct SkipWorktreeTexts {
  std::string list_failed;  // each is followed by the cause
  std::string spawn_failed;
  std::string update_failed;
};

Status mark_quorvel_skip_worktree(const fs::path& worktree, const SkipWorktreeTexts& texts) {
  auto listed = git(worktree, {"ls-files", "-z", "--", ".quorvel"});
  if (!listed) return fail("Failed to invoke git ls-files .quorvel: " + listed.error());
  if (!listed->success()) return fail(texts.list_failed + git_failure(*listed));
  const auto paths = split_nul(listed->out);
  if (paths.empty()) return ok();
  auto marked = update_index_from_paths(worktree, "--skip-worktree", paths);
  if (!marked) return fail(texts.spawn_failed + marked.error());
  if (!marked->success()) return fail(texts.update_failed + git_failure(*marked));
  return ok();
}


SkipWorktreeTexts create_texts(const fs::path& worktree) {
  const std::string in = " in " + worktree.string() + ": ";
  return {"git ls-files .quorvel failed" + in, "Failed to spawn git update-index --stdin: ",
          "git update-index --skip-worktree --stdin failed" + in};
}

// Before per-worktree configuration is switched on: while it is off, git applies a true
// `core.bare` and a `core.worktree` of the shared configuration to the main checkout only; once it
// is on, to every checkout. The project may be a checkout of a bare repository, or a submodule
// (whose git directory names its folder in `core.worktree`): the project and all its worktrees
// would then be bare, or take the main folder for their own. As git does when it switches this on
// itself, the settings move to the main checkout's own file, `<common>/config.worktree`, which git
// reads only once the switch is on. Copied first, then taken out of the shared file, then the
// switch: a kill between two steps leaves every checkout as it was, and the next creation finishes.
Status keep_main_checkout_settings_to_it(const fs::path& worktree) {
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(worktree));
  const std::string shared = (common / "config").string();
  const std::string main_own = (common / "config.worktree").string();
  struct Setting {
    const char* key;
    std::vector<std::string> read;  // after "config --file <shared>"
  };
  const Setting settings[] = {{"core.bare", {"--type=bool", "--get", "core.bare"}},
                              {"core.worktree", {"--get", "core.worktree"}}};
  for (const auto& setting : settings) {
    std::vector<std::string> read = {"config", "--file", shared};
    read.insert(read.end(), setting.read.begin(), setting.read.end());
    auto value = git(worktree, read);
    if (!value) return fail("Failed to invoke git config: " + value.error());
    if (value->exit_code == 1) continue;  // not set
    if (!value->success()) return fail("git config --get " + std::string(setting.key) + " failed: " + git_failure(*value));
    const std::string text = git_config_value(value->out);
    // A false core.bare is left where it is: it may be countering a true one of the user's own.
    if (std::string_view(setting.key) == "core.bare" && text != "true") continue;
    for (std::vector<std::string> step : {std::vector<std::string>{"config", "--file", main_own, setting.key, text},
                                          std::vector<std::string>{"config", "--file", shared, "--unset-all", setting.key}}) {
      auto done = git(worktree, step);
      if (!done) return fail("Failed to invoke git config: " + done.error());
      if (!done->success())
        return fail("Failed to move " + std::string(setting.key) + " to " + main_own + ": " + git_failure(*done));
    }
  }
  return ok();
}

// The ignore file git would read for the worktree without ours: the last `core.excludesFile`
// that is not ours, else git's default one in the builder's configuration folder.
std::optional<fs::path> builders_excludes_file(const fs::path& worktree, const fs::path& ours) {
  std::optional<fs::path> configured;
  if (auto listed = git(worktree, {"config", "--path", "--get-all", "core.excludesFile"}); listed && listed->success()) {
    for (std::string_view line : text_lines(listed->out)) {
      // Ours, from an earlier install: by name, however its directory was spelled then.
      if (line.empty() || fs::path(line).filename() == ours.filename()) continue;
      configured = fs::path(line).is_absolute() ? fs::path(line) : worktree / line;
    }
  }
  if (configured) return configured;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "git" / "ignore";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "git" / "ignore";
  return std::nullopt;
}

// Writes the worktree's excludes file, unless it holds the same already: the builder's own
// patterns as they are now, then `.quorvel`.
Status write_quorvel_excludes(const fs::path& worktree, const fs::path& excludes) {
  std::string patterns;
  if (auto own = builders_excludes_file(worktree, excludes)) {
    if (auto text = util::read_file_bytes(*own)) patterns = std::move(*text);
  }
  if (!patterns.empty() && patterns.back() != '\n') patterns += '\n';
  // Last, so that no pattern of the builder's brings `.quorvel` back.
  patterns += ".quorvel\n";
  if (auto current = util::read_file_bytes(excludes); current && *current == patterns) return ok();
  if (Status written = util::atomic_write_text(excludes, patterns); !written)
    return fail("Failed to write worktree excludes file " + excludes.string() + ": " + written.error());
  return ok();
}

// The worktree's own excludes file ignoring `.quorvel`, named in its private configuration. That
// setting takes the place of the builder's own ignore file, whose patterns often keep secrets
// (`.env`, keys) out of every repository: they are carried over, or the worktree's sweep would
// commit what the builder never meant to (the `.env` copied in for the agent first of all).
Status install_quorvel_excludes(const fs::path& worktree) {
  const std::string in = " in " + worktree.string() + ": ";
  std::string error_text;
  auto git_dir = git_dir_of(worktree, &error_text);
  if (!git_dir) return fail(error_text.empty() ? "git rev-parse --git-dir failed" + in : error_text);
  const fs::path excludes = *git_dir / "quorvel-excludes";
  QV_TRY(write_quorvel_excludes(worktree, excludes));
  if (!util::is_valid_utf8(excludes.native())) return fail("Excludes path is not valid UTF-8");

  const std::vector<std::string> setting = {"config", "--worktree", "core.excludesFile", excludes.string()};
  auto set = git(worktree, setting);
  // git takes a worktree's own setting only once the repository has per-worktree configuration
  // switched on (an earlier worktree usually did): switched on here, and the setting made again.
  if (set && !set->success()) {
    QV_TRY(keep_main_checkout_settings_to_it(worktree));
    auto config = git(worktree, {"config", "extensions.worktreeConfig", "true"});
    if (!config) return fail("Failed to invoke git config extensions.worktreeConfig: " + config.error());
    if (!config->success()) return fail("git config extensions.worktreeConfig true failed" + in + git_failure(*config));
    set = git(worktree, setting);
  }
  if (!set) return fail("Failed to invoke git config --worktree core.excludesFile: " + set.error());
  if (!set->success()) return fail("git config --worktree core.excludesFile failed" + in + git_failure(*set));
  return ok();
}

void warn_link_failed(const fs::path& wt, const std::string& error) {
  warn_line("Warning: Failed to symlink .quorvel/ in worktree " + wt.string() + ": " + error +
            ". Worktree is still usable with its own copy.");
}

void warn_isolation_failed(const fs::path& wt, const std::string& error) {
  warn_line("Warning: Failed to apply skip-worktree to .quorvel in worktree " + wt.string() + ": " + error +
            ". Sweep-path exclude still provides partial protection.");
}

// The link could not be made: the worktree gets its own checked-out copy of `.quorvel` after all.
void check_out_own_state_copy(const fs::path& wt) {
  auto listed = git(wt, {"ls-files", "-z", "--", ".quorvel"});
  if (!listed || !listed->success()) return;
  (void)git(wt, {"update-index", "-z", "--no-skip-worktree", "--stdin"}, {.stdin_data = listed->out});
  (void)git(wt, {"checkout-index", "-f", "-u", "-z", "--stdin"}, {.stdin_data = listed->out});
}

// The checkout of a worktree that git added without one, in a single git run that leaves the
// `.quorvel` entries skip-worktree and unwritten: a sparse pattern excluding `.quorvel`, given to
// that run only, so git never writes files there only for them to be replaced by the link to the
// project's state directory. Sparse checkout stays off in every configuration and the pattern
// file goes afterwards; the patterns git copies from a sparse main checkout wait aside meanwhile.
// The index ends as a read of HEAD with those entries flagged, the other files checked out. A
// kill part-way is undone with the creation, git directory and all.
Status check_out_all_but_state_dir(const fs::path& wt) {
  std::string error_text;
  auto git_dir = git_dir_of(wt, &error_text);
  if (!git_dir) return fail(error_text.empty() ? "git rev-parse --git-dir failed in " + wt.string() : error_text);
  const fs::path info = *git_dir / "info";
  const fs::path patterns = info / "sparse-checkout";
  const fs::path aside = info / "sparse-checkout.aside";
  std::error_code ec;
  const bool copied = fs::symlink_status(patterns, ec).type() != fs::file_type::not_found;
  bool made_info = false;
  if (copied)
    fs::rename(patterns, aside, ec);
  else
    made_info = fs::create_directory(info, ec);
  if (ec) return fail("Failed to prepare " + patterns.string() + ": " + fs_error(ec));
  if (auto written = util::atomic_write(patterns, "/*\n!/.quorvel\n", {.durable = false}); !written)
    return fail("Failed to write " + patterns.string() + ": " + written.error().cause);
  auto read = git(wt, {"-c", "core.sparseCheckout=true", "-c", "core.sparseCheckoutCone=false", "read-tree", "-m", "-u",
                       "HEAD"});
  if (copied)
    fs::rename(aside, patterns, ec);
  else if (fs::remove(patterns, ec) && made_info)
    fs::remove(info, ec);
  if (!read) return fail("Failed to invoke git read-tree: " + read.error());
  if (!read->success()) return fail("git read-tree -m -u HEAD failed in " + wt.string() + ": " + git_failure(*read));
  if (ec) return fail("Failed to restore " + patterns.string() + ": " + fs_error(ec));
  return ok();
}

// Links the filled worktree's `.quorvel` to the project's state directory; `installed` is how
// the excludes file went.
void link_state_dir(const fs::path& wt, const fs::path& state_dir, const Status& installed) {
  if (Status linked = replace_quorvel_with_symlink(wt / ".quorvel", state_dir); !linked) {
    warn_link_failed(wt, linked.error());
    check_out_own_state_copy(wt);
    return;
  }
  if (!installed) warn_isolation_failed(wt, installed.error());
}

}  // namespace

Result<WorktreeInfo> create_worktree(const fs::path& repo, std::string_view id, std::string_view base,
                                     const std::vector<std::string>& asset_entries) {
  if (!is_valid_worktree_id(id)) return fail("Invalid worktree id: " + std::string(id));
  const std::string branch = feature_branch_for(id);
  if (Status checked = check_branch_name(repo, branch); !checked) return fail(checked.error());
  if (Status checked = check_branch_name(repo, base); !checked) return fail(checked.error());

  // Before anything is written: a worktrees folder or worktree path that leads out of the
  // repository would have git check a worktree out there.
  QV_TRY_ASSIGN(const fs::path path, checked_worktree_path(repo, id));

  if (Status listed = ensure_gitignore_lists_worktrees(repo); !listed) return fail(listed.error());
  std::error_code ec;
  const fs::path parent = worktrees_dir(repo);
  if (!fs::exists(parent, ec)) {
    util::create_dirs_below(repo, parent, ec);
    if (ec) return fail("Failed to create " + std::string(kWorktreesDirName) + ": " + fs_error(ec));
  }
  if (!util::is_valid_utf8(path.native())) return fail("Worktree path is not valid UTF-8");

  // A creation of this worktree that a kill stopped half-way is undone first; it is made again.
  if (Status undone = undo_interrupted_creation(repo, id); !undone) return fail(undone.error());
  JournalRecord record{.operation = JournalOperation::CreateWorktree, .id = std::string(id), .step = "add"};
  record.base_branch = std::string(base);
  if (fs::exists(fs::symlink_status(path, ec))) record.notes["pathExisted"] = "true";
  auto journal = OperationJournal::begin(repo, std::move(record));
  if (!journal) return fail(journal.error());

  const fs::path state_dir = repo / ".quorvel";
  const bool share_state_dir = fs::exists(state_dir, ec);
  // With a state directory to share, git checks nothing out yet (see check_out_all_but_state_dir).
  const std::vector<std::string> checkout =
      share_state_dir ? std::vector<std::string>{"--no-checkout"} : std::vector<std::string>{};
  std::vector<std::string> add_args = {"worktree", "add"};
  add_args.insert(add_args.end(), checkout.begin(), checkout.end());
  add_args.insert(add_args.end(), {path.string(), "-b", branch, "--end-of-options", std::string(base)});
  // A refused add made nothing: the journal goes with the error.
  auto refused = [&](std::string text) -> Result<WorktreeInfo> {
    (void)journal->finish();
    return fail(std::move(text));
  };
  auto added = git(repo, add_args);
  if (!added) return refused("Failed to invoke git worktree add: " + added.error());
  if (!added->success()) {
    if (util::lossy_utf8(added->err).find("already exists") == std::string::npos)
      return refused("git worktree add failed: " + git_failure(*added));
    // The branch survived an earlier worktree: carry on with its own history.
    std::vector<std::string> attach_args = {"worktree", "add"};
    attach_args.insert(attach_args.end(), checkout.begin(), checkout.end());
    attach_args.insert(attach_args.end(), {path.string(), "--end-of-options", branch});
    auto attached = git(repo, attach_args);
    if (!attached) return refused("Failed to invoke git worktree add (attach): " + attached.error());
    if (!attached->success())
      return refused("git worktree add failed (attach to existing branch): " + git_failure(*attached));
  }
  // From here until the fill is complete a kill leaves a worktree that must not be adopted.
  // What the checkout does not wait for (the excludes file, the choice of assets) runs beside it
  // one git at a time, so that it takes no more than the one core the checkout leaves free.
  auto beside = util::alongside([&] {
    Status installed = share_state_dir ? install_quorvel_excludes(path) : ok();
    return std::make_pair(std::move(installed), assets_to_copy(repo, path, asset_entries));
  });
  if (share_state_dir) {
    if (Status checked_out = check_out_all_but_state_dir(path); !checked_out) {
      // git refused to fill the worktree (a filter it must run whose program is missing, say): it
      // would refuse again, so the half-made worktree is undone now rather than at the next start.
      (void)beside.get();
      { OperationJournal released = std::move(*journal); }
      if (Status undone = undo_interrupted_creation(repo, id); !undone)
        return fail(checked_out.error() + "; the half-made worktree stays: " + undone.error());
      return fail(checked_out.error());
    }
  }
  auto [installed, assets] = beside.get();
  if (share_state_dir) link_state_dir(path, state_dir, installed);
  copy_worktree_assets(repo, path, assets);
  if (Status finished = journal->finish(); !finished) return fail(finished.error());
  return WorktreeInfo{path, branch, std::string(base)};
}

Status replace_quorvel_with_symlink(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  const auto status = fs::symlink_status(link, ec);
  if (status.type() == fs::file_type::symlink) return ok();
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(link, ec);
    if (ec) return fail("Failed to remove worktree .quorvel/: " + fs_error(ec));
  } else if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) {
    fs::remove(link, ec);
    if (ec) return fail("Failed to remove worktree .quorvel entry: " + fs_error(ec));
  }
  fs::create_directory_symlink(target, link, ec);
  if (ec) return fail("Failed to create symlink: " + fs_error(ec));
  return ok();
}


Status apply_skip_worktree_to_quorvel(const fs::path& worktree) {
  if (Status marked = mark_quorvel_skip_worktree(worktree, create_texts(worktree)); !marked) return marked;
  return install_quorvel_excludes(worktree);
}

Status reapply_skip_worktree_to_quorvel_index(const fs::path& worktree) {
  return mark_quorvel_skip_worktree(worktree, {"git ls-files .quorvel failed: ",
                                               "Failed to spawn git update-index --skip-worktree: ",
                                               "git update-index --skip-worktree failed: "});
}

Status refresh_quorvel_excludes(const fs::path& worktree) {
  auto git_dir = git_dir_of(worktree, nullptr);
  if (!git_dir) return ok();  // no checkout: nothing of git's to keep out of a commit
  const fs::path excludes = *git_dir / "quorvel-excludes";
  std::error_code ec;
  if (!fs::exists(excludes, ec)) return ok();
  return write_quorvel_excludes(worktree, excludes);
}

bool worktree_has_quorvel_excludes(const fs::path& dir) {
  auto git_dir = git_dir_of(dir, nullptr);
  if (!git_dir) return false;
  std::error_code ec;
  return fs::exists(*git_dir / "quorvel-excludes", ec);
}

Result<QuorvelSymlinkGuard> QuorvelSymlinkGuard::stash(const fs::path& worktree) {
  const fs::path link = worktree / ".quorvel";
  std::error_code ec;
  if (fs::symlink_status(link, ec).type() != fs::file_type::symlink) return QuorvelSymlinkGuard(link, std::nullopt);
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return fail("Failed to read .quorvel symlink: " + fs_error(ec));
  fs::remove(link, ec);
  if (ec) return fail("Failed to remove .quorvel symlink: " + fs_error(ec));
  return QuorvelSymlinkGuard(link, std::move(target));
}

QuorvelSymlinkGuard::QuorvelSymlinkGuard(QuorvelSymlinkGuard&& other) noexcept
    : link_(std::move(other.link_)), target_(std::exchange(other.target_, std::nullopt)) {}

QuorvelSymlinkGuard::~QuorvelSymlinkGuard() {
  if (!target_) return;
  // Whatever git wrote in the link's place goes; removal never follows a link.
  std::error_code ec;
  fs::remove_all(link_, ec);
  fs::create_directory_symlink(*target_, link_, ec);
}

Status copy_path_recursive(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  const auto status = fs::symlink_status(src, ec);
  if (ec) return fail("failed to stat " + src.string() + ": " + fs_error(ec));

  auto make_parent = [&]() -> Status {
    std::error_code pec;
    if (dst.has_parent_path()) fs::create_directories(dst.parent_path(), pec);
    if (pec) return fail("failed to create parent dir " + dst.parent_path().string() + ": " + fs_error(pec));
    return ok();
  };
  // Written whole under a temporary name, then renamed: a disk that fills up part-way leaves no
  // cut-short copy (an `.env` missing its last lines) in the worktree, and the error names the
  // cause (a plain file copy reports a full disk as an input/output error). Not flushed: a crash
  // mid-creation leaves a worktree the builder recreates anyway.
  auto copy_file = [&]() -> Status {
    const auto failed = [&](const std::string& cause) {
      return fail("failed to copy " + src.string() + " to " + dst.string() + ": " + cause);
    };
    std::error_code cec;
    const fs::perms perms = fs::status(src, cec).permissions();
    if (cec) return failed(fs_error(cec));
    util::AtomicWriteOptions options;
    options.durable = false;
    // The copy of a private file (an `.env` of mode 0600) is never readable by others, not even
    // for a moment as its temporary.
    options.mode = static_cast<int>(perms & fs::perms::all);
    if (auto written = util::atomic_copy_file(src, dst, options); !written) return failed(written.error().cause);
    fs::permissions(dst, perms, cec);
    return ok();
  };

  if (status.type() == fs::file_type::directory) {
    fs::create_directories(dst, ec);
    if (ec) return fail("failed to create dir " + dst.string() + ": " + fs_error(ec));
    fs::directory_iterator it(src, ec);
    if (ec) return fail("failed to read dir " + src.string() + ": " + fs_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail("failed to read entry in " + src.string() + ": " + fs_error(ec));
      const fs::path name = it->path().filename();
      if (Status copied = copy_path_recursive(src / name, dst / name); !copied) return copied;
    }
    if (ec) return fail("failed to read entry in " + src.string() + ": " + fs_error(ec));
    return ok();
  }
  if (Status parent = make_parent(); !parent) return parent;
  if (status.type() == fs::file_type::symlink) {
    fs::path target = fs::read_symlink(src, ec);
    if (!ec) {
      fs::create_symlink(target, dst, ec);
      if (!ec) return ok();
    }
    return copy_file();
  }
  return copy_file();
}

}  // namespace quorvel::worktree
