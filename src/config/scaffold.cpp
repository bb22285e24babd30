/*
 * Fills in the missing parts of a .quorvel tree, reports what an existing tree lacks, and clears
 * out leftovers of interrupted writes. Scaffolding makes the directories, takes a lock, then
 * writes the files that are absent; of the files already there it changes only .gitignore, by
 * appending lines. Validation walks the same directory table, so what is created and what is
 * demanded stay in step, and it also asks for a README.md that has to come from elsewhere.
 * Failures travel back as texts naming the file concerned, and the first one ends the scaffolding
 * with the earlier files left in place.
 */
#include "config/scaffold.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config.hpp"
#include "platform/file_lock.hpp"
#include "scanner/scanner.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"
#include "util/redact.hpp"
#include "util/state_locks.hpp"

namespace quorvel::config {

namespace fs = std::filesystem;

// Holds every entry of kRequiredIgnores, so a freshly seeded file has nothing to migrate on the
// next run. An entry added there belongs here too. The reverse does not hold: "checkpoints/" and
// "memory.db" are seeded but not appended to an existing file.
const char* const kGitignoreSeed =
    "checkpoints/\n.mcp-port\nmemory.db\nmemory/.migration-backup/\nsessions/\n.sync.lock\nsync-log.json\nchats/\n"
    ".locks/\n.*.tmp\n";

const SeedFile kMemorySeeds[5] = {
    {"project-facts.md", "# Project Facts\n\nLast updated: (auto)\n\n## Tech Stack\n\n## Conventions\n\n## Patterns\n"},
    {"builder-preferences.md",
     "# Builder Preferences\n\nLast updated: (auto)\n\n## Scope Style\n\n## Architecture Style\n\n## Review "
     "Preferences\n\n## Communication Style\n"},
    {"decisions.md", "# Past Decisions\n\nLast updated: (auto)\n\n## Architecture\n\n## CI/CD\n"},
    {"workflows.md", "# Workflows\n\nLast updated: (auto)\n\n## Development\n\n## Testing\n\n## Deployment\n"},
    {"mistakes.md", "# Mistakes\n\nLast updated: (auto)\n\n## Patterns to Avoid\n\n## Lessons Learned\n"},
};

const char* const kDesignSystemSeed =
    "# Design System\n\n> This is a default template. Run design system extraction to populate with your project's "
    "actual design system.\n\n## Colors\n\n_No color tokens detected._\n\n## Typography\n\n_No typography tokens "
    "detected._\n\n## Spacing\n\n_No spacing scale detected._\n\n## Components\n\n_No component patterns "
    "detected._\n\n## Conventions\n\n_No styling conventions detected._\n";

const char* const kDesignTokensSeed =
    "{\n  \"colors\": {},\n  \"typography\": {},\n  \"spacing\": {},\n  \"breakpoints\": {},\n  \"shadows\": {},\n  "
    "\"borders\": {}\n}\n";

namespace {

// Relative to .quorvel/. A name added here is both created by scaffolding and reported as missing
// by validation in trees made earlier.
const char* const kDirectories[] = {"tasks",  "design-system", "project-profile", "checkpoints", "bugs",
                                    "releases", "memory",      "backlog",         "chats"};

// Entries an existing .quorvel/.gitignore is brought up to, with the spellings that count as
// present. The port file carries the MCP bearer token, so it must never be committed; nor must
// the task lock files or the temporary files an interrupted write leaves (".<name>.<ULID>.tmp").
struct IgnoreEntry {
  const char* entry;
  const char* alternative;  // nullptr: no other spelling
};
const IgnoreEntry kRequiredIgnores[] = {
    {"sessions/", "sessions"},
    {".sync.lock", nullptr},
    {"sync-log.json", nullptr},
    {"chats/", "chats"},
    {"memory/.migration-backup/", "memory/.migration-backup"},
    {".mcp-port", nullptr},
    {".locks/", ".locks"},
    {".*.tmp", nullptr},
};

// "Its metadata can be read": exists, following symbolic links.
bool present(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  // A dangling link, or a path whose status cannot be read, counts as absent.
  return !ec && fs::exists(st);
}

Status write_new(const fs::path& p, std::string_view text) { return util::atomic_write_text(p, text); }

// Creates the file from the seed, or appends the missing entries at its end. The existing text is
// carried over unchanged, comments and line endings included.
Status migrate_gitignore(const fs::path& path) {
  if (!present(path)) {
    if (auto w = write_new(path, kGitignoreSeed); !w) return fail("Failed to write .gitignore: " + w.error());
    return ok();
  }
  auto text = util::read_text_file(path);
  if (!text) return fail("Failed to read existing .gitignore: " + text.error());
  std::vector<std::string> lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // Only the copies used for comparing are stripped; without this, "sessions/" in a file with
    // Windows line endings would be taken as missing and appended again.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(util::trim_copy(line));
  }
  // Compares whole lines, not what a pattern would match: "/sessions/" is not recognised, so
  // "sessions/" is added next to it.
  auto has = [&](const IgnoreEntry& e) {
    for (const auto& l : lines)
      if (l == e.entry || (e.alternative && l == e.alternative)) return true;
    return false;
  };
  std::string updated = *text;
  bool changed = false;
  for (const auto& e : kRequiredIgnores) {
    if (has(e)) continue;
    // Needed once, before the first addition: a file ending in "foo" without a newline would
    // otherwise end up with the single line "foosessions/".
    if (!changed && (updated.empty() || updated.back() != '\n')) updated += '\n';
    updated += e.entry;
    updated += '\n';
    changed = true;
  }
  // With nothing to add the file is not rewritten, so repeated set-up leaves it untouched.
  if (!changed) return ok();
  if (auto w = util::atomic_write_text(path, updated); !w) return fail("Failed to migrate .gitignore: " + w.error());
  return ok();
}

}  // namespace

Status scaffold_quorvel_dir(const fs::path& quorvel_dir) {
  // The directories come first because the seed files below are written into memory/ and
  // design-system/.
  for (const char* dir : kDirectories) {
    // Setting up makes `.quorvel/` itself, in a project folder that must be there.
    if (Status made = util::create_dirs_below(quorvel_dir.parent_path(), quorvel_dir / dir); !made)
      return fail(std::string("Failed to create .quorvel/") + dir + "/: " + made.error());
  }
  // Held from each look at what is there to the write that fills it in: the background pull does
  // not bring in a colleague's file (or `.gitignore` lines) meanwhile, only to have it replaced. A
  // lock file that cannot be used leaves the scaffold unguarded.
  const auto held = platform::lock_state_file_or_warn(quorvel_dir, util::state_locks::kScaffold, "quorvel::config",
                                                      ".quorvel/ is filled in");
  // An existing config.yaml is not parsed here. A broken one stays as it is and is reported by
  // validate_quorvel_dir.
  if (!present(quorvel_dir / "config.yaml")) {
    const std::string yaml = serialize_config_yaml(generate_default_config());
    if (auto w = write_new(quorvel_dir / "config.yaml", yaml); !w) return fail("Failed to write config.yaml: " + w.error());
  }
  QV_TRY(migrate_gitignore(quorvel_dir / ".gitignore"));
  // Presence alone decides, not content: even an emptied file is kept, so notes collected there
  // are not replaced by the template.
  for (const auto& seed : kMemorySeeds) {
    const fs::path p = quorvel_dir / "memory" / seed.name;
    if (present(p)) continue;
    if (auto w = write_new(p, seed.text); !w) return fail(std::string("Failed to write memory/") + seed.name + ": " + w.error());
  }
  const SeedFile design[] = {{"design-system.md", kDesignSystemSeed}, {"design-tokens.json", kDesignTokensSeed}};
  for (const auto& seed : design) {
    const fs::path p = quorvel_dir / "design-system" / seed.name;
    if (present(p)) continue;
    if (auto w = write_new(p, seed.text); !w)
      return fail(std::string("Failed to write design-system/") + seed.name + ": " + w.error());
  }
  return ok();
}

nlohmann::ordered_json QuorvelDirValidation::to_json() const {
  return nlohmann::ordered_json{{"valid", valid}, {"issues", issues}};
}

// Collects every problem it finds instead of stopping at the first. Only a config.yaml that exists
// but cannot be read makes the call itself fail.
Result<QuorvelDirValidation> validate_quorvel_dir(const fs::path& repo) {
  const fs::path dir = repo / ".quorvel";
  QuorvelDirValidation v;
  for (const char* d : kDirectories) {
    std::error_code ec;
    // With the error code overload a failed lookup gives false and is listed as missing, where the
    // other overload would throw.
    if (!fs::is_directory(dir / d, ec)) v.issues.push_back(std::string("Missing directory: ") + d + "/");
  }
  if (!present(dir / "config.yaml")) {
    v.issues.push_back("Missing file: config.yaml");
  } else {
    auto text = util::read_text_file(dir / "config.yaml");
    if (!text) return fail("Failed to read config.yaml: " + text.error());
    auto cfg = parse_config_yaml(*text);
    // validate() needs a parsed configuration, so the two checks are chained and config.yaml adds
    // at most one issue here.
    if (!cfg)
      v.issues.push_back("config.yaml parse error: " + cfg.error());
    else if (auto valid = cfg->validate(); !valid)
      v.issues.push_back("config.yaml validation error: " + valid.error());
  }
  if (!present(dir / "README.md")) v.issues.push_back("Missing file: README.md");
  v.valid = v.issues.empty();
  return v;
}

// Only compares; removing is left to the caller. The match is exact, so a difference in case or a
// stray space is refused.
Status check_removal_confirmation(const fs::path& repo, const std::string& confirm_name) {
  std::string expected;
  // A configuration that cannot be read is no error here: the folder's name takes over, so a
  // broken config.yaml does not block the removal.
  auto cfg = read_raw_config_from_path(repo / ".quorvel");
  if (cfg && cfg->repo && cfg->repo->name) {
    expected = *cfg->repo->name;
  } else {
    fs::path p = repo;
    // A trailing slash leaves the path without a filename: "/work/app/" becomes "/work/app", which
    // yields "app". The file system root has no name to give, so the expected text is then empty.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    expected = p.has_filename() ? util::lossy_utf8(p.filename().string()) : std::string();
  }
  if (confirm_name != expected) return fail("Confirmation name does not match. Expected \"" + expected + "\"");
  return ok();
}

// Sections for which the scan found nothing are left out, so an empty scan gives just the title
// and the note.
std::string generate_project_md(const scanner::RepoInfo& info) {
  std::string md = "# Project Profile\n\n";
  md +=
      "> This is a default project profile. Run project setup to populate it with your project's actual stack, "
      "conventions, and structure.\n\n";
  auto list_section = [&](const char* heading, const std::vector<std::string>& items) {
    if (items.empty()) return;
    md += std::string("## ") + heading + "\n\n";
    for (const auto& i : items) md += "- " + i + "\n";
    md += "\n";
  };
  list_section("Languages", info.languages);
  list_section("Frameworks", info.frameworks);
  if (info.test_runner) md += "## Test Runner\n\n- " + *info.test_runner + "\n\n";
  if (info.ci_cd) md += "## CI/CD\n\n- " + *info.ci_cd + "\n\n";
  // The profile is committed and pushed: a token the builder's remote address carries stays with the builder.
  if (info.git_remote_url) md += "## Repository\n\n- " + util::redact_credentials(*info.git_remote_url) + "\n\n";
  // Gathered into a list first, so that the heading appears only when at least one capability was
  // found.
  std::vector<std::string> capabilities;
  if (info.has_claude_md) capabilities.push_back("CLAUDE.md");
  if (info.has_claude_skills) capabilities.push_back(".claude/ directory");
  if (!info.mcp_servers.empty()) capabilities.push_back("MCP servers");
  list_section("Capabilities", capabilities);
  return md;
}

std::size_t remove_stale_temp_files(const fs::path& quorvel_dir, std::chrono::system_clock::time_point now,
                                    std::chrono::seconds min_age) {
  std::size_t removed = 0;
  // Through a committed `.quorvel` link the files below are someone else's.
  if (!util::check_quorvel_folder(quorvel_dir)) return 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(quorvel_dir, fs::directory_options::skip_permission_denied, ec);
  // An error while advancing ends the walk, and the count reached so far is still returned.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!util::is_atomic_write_temp_name(path.filename().string())) continue;
    struct stat st {};
    // lstat describes a link itself, not its target, so a link with a matching name is neither
    // folder nor regular file and is passed over below.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // A folder of such a name is a deleted task set aside (tasks::move_task_dir_aside): it goes as a
    // whole or not at all, and is dated by the rename that set it aside (its change time).
    const bool folder = S_ISDIR(st.st_mode);
    // Must happen before the iterator advances: the folder may be deleted below, and its contents
    // are not to be judged one by one.
    if (folder) it.disable_recursion_pending();
    if (!folder && !S_ISREG(st.st_mode)) continue;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::seconds(folder ? st.st_ctim.tv_sec : st.st_mtim.tv_sec));
    // The limit itself is excluded: with the default, an entry exactly 60 seconds old stays. One
    // dated later than `now` gives a negative age and stays too.
    if (now - written <= min_age) continue;
    if (folder) {
      // A whole folder counts as one. An error or a false result is not counted, and the walk goes
      // on.
      if (auto gone = util::remove_all_inside(path); gone && *gone) ++removed;
    } else if (auto gone = util::remove_inside(path); gone && *gone) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace quorvel::config
