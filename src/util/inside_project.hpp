#pragma once

// Writes under a project stay in it. A cloned repository can commit links: `.quorvel/tasks`, or
// `.claude/settings.json`, pointing anywhere on the builder's disk. Before writing below such a
// folder, the resolved place is checked against the resolved project.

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

// For a file below a `.quorvel/` folder (as written): the file, links resolved, must lie inside
// its project (for a worktree's `.quorvel`, the main project). A task's files can be committed as
// links to anywhere on the builder's disk; a link within the project is fine. Any other file
// passes. Error: "Refusing to read {file}: it leads outside the project ({resolved})".
Status check_quorvel_read(const std::filesystem::path& file);

// util::read_text_file after check_quorvel_read; the errors are theirs.
Result<std::string> read_text_inside_project(const std::filesystem::path& file);

}  // namespace quorvel::util
