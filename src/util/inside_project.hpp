#pragma once

// Reads and writes under a project stay in it. A cloned repository can commit links:
// `.quorvel/tasks`, a backlog item, `memory/entries.jsonl` or `.claude/settings.json`, pointing
// anywhere on the builder's disk. Before reading below `.quorvel/` (every read through
// util/file_text.hpp does this) or writing below such a folder, the resolved place is checked
// against the resolved project.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quorvel::util {

// True when `path`, its links resolved (a missing tail taken as written), is `root` or lies below
// the resolved `root`.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// `target` as written must resolve inside `root`. Error:
// "Refusing to write {target}: it leads outside the project ({resolved})".
Status check_write_inside(const std::filesystem::path& target, const std::filesystem::path& root);

// For a target below a `.quorvel/` folder (as written): the folder the file goes into must
// resolve inside that `.quorvel/`, which itself must resolve inside its project; a worktree's own
// `.quorvel` (`<repo>/.quorvel-worktrees/<id>/.quorvel`) may lead into the main project `<repo>`.
// Any other target passes. The error is check_write_inside's.
Status check_quorvel_write(const std::filesystem::path& target);

// For a folder below a `.quorvel/` folder, or that `.quorvel` itself (as written), about to be made
// or emptied: the folder must resolve inside that `.quorvel/`, which itself must resolve inside its
// project (a worktree's `.quorvel` may lead into the main project). A committed link (`.quorvel`,
// `.quorvel/tasks`) must not make us create folders or delete files wherever it points. Any other
// folder passes. The error is check_write_inside's, naming `dir`.
Status check_quorvel_folder(const std::filesystem::path& dir);

// For a file below a `.quorvel/` folder (as written): the file, links resolved, must lie inside
// its project (for a worktree's `.quorvel`, the main project). A task's files can be committed as
// links to anywhere on the builder's disk; a link within the project is fine. Any other file
// passes. Error: "Refusing to read {file}: it leads outside the project ({resolved})".
Status check_quorvel_read(const std::filesystem::path& file);

// Told of every read check_quorvel_read refuses, with its error, so that a skipped file is never
// skipped silently (the program logs a warning); none by default. Set once at start.
void set_refused_read_observer(void (*observer)(const std::string& error));

// check_quorvel_read for many files below one folder (such as every task's files under
// `.quorvel/tasks`, or every backlog item): the project and the folder are resolved once, and a
// file reached through no link needs only a look at the entries between the folder and it. Any
// other file gets check_quorvel_read itself, so the answers and errors are the same.
class QuorvelReadCheck {
 public:
  explicit QuorvelReadCheck(const std::filesystem::path& folder);
  Status operator()(const std::filesystem::path& file) const;

 private:
  bool plain_below_folder(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  std::filesystem::path resolved_folder_;  // empty: no short cut
  std::filesystem::path resolved_home_;
};

}  // namespace quorvel::util
