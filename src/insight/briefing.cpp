/*
 * Gathers what happened in a repository since a given time into one list of findings: active
 * tasks, changed files, touched lock files and recent commits, in that order. get_morning_briefing
 * first limits how far back it looks through effective_since, then reads the task folders and runs
 * git log twice over the same span. The sources are independent: one that cannot be read adds
 * nothing and does not stop the others. The to_json methods then turn the result into JSON with a
 * fixed key order.
 */
#include "insight/briefing.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"
#include "platform/process.hpp"
#include "util/json_optional.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

// Caps the findings for single files, not the paths collected; the rest are reported as one count.
constexpr std::size_t kMaxFileFindings = 20;
constexpr std::size_t kMaxCommits = 20;
// Seven days in seconds, the furthest back a briefing reaches.
constexpr auto kFloor = std::chrono::seconds(604'800);

// Compared with the file name alone, so a lock file in a subfolder counts as well.
constexpr std::array<std::string_view, 7> kLockFiles = {"package-lock.json", "yarn.lock",    "pnpm-lock.yaml",
                                                        "Cargo.lock",        "poetry.lock", "Gemfile.lock",
                                                        "go.sum"};

// git's output as trimmed, non-empty lines; none when git cannot run or fails.
std::optional<std::vector<std::string>> git_lines(const fs::path& repo, std::vector<std::string> args) {
  auto out = platform::run_git(repo, std::move(args));
  if (!out || !out->success()) return std::nullopt;
  const std::string text = util::lossy_utf8(out->out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "ab\ncd" the first pass takes "ab" and moves start to 3; the second finds no newline,
  // takes "cd" and sets start to the size, 5, which ends the loop. A last line without a newline
  // is therefore kept.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = util::trim_copy(std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<BriefingFinding> task_findings(const fs::path& tasks_dir) {
  std::vector<BriefingFinding> out;
  std::error_code ec;
  // The error_code form makes a missing task folder an empty list instead of an exception. The
  // entries come in no particular order.
  fs::directory_iterator it(tasks_dir, ec);
  if (ec) return out;
  // A failure while advancing ends the walk but keeps the tasks found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code de;
    // Uses an error code of its own, so an entry whose type cannot be read is skipped without
    // looking like a failure of the walk.
    if (!it->is_directory(de)) continue;
    auto state = tasks::read_state_json(it->path());
    // A folder whose record names another task (a copy) is not listed as one, as in the task list.
    if (!state || !tasks::check_state_id_names_folder(it->path(), state->id) || state->status.text() != "active") continue;
    if (state->stage != "implementation" && state->stage != "review") continue;
    out.push_back({"active-task-" + state->id, "active-task",
                   "Task \"" + state->id + "\" is in " + state->stage + " stage", std::nullopt,
                   BriefingTarget{"task", state->id, std::nullopt}});
  }
  return out;
}

}  // namespace

nlohmann::ordered_json BriefingFinding::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["category"] = category;
  out["summary"] = summary;
  out["detail"] = util::optional_text(detail);
  if (target) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["type"] = target->type;
    t["id"] = util::optional_text(target->id);
    t["path"] = util::optional_text(target->path);
    out["target"] = std::move(t);
  } else {
    // The key stays, with a null, so a reader finds the same five keys in every finding.
    out["target"] = nullptr;
  }
  return out;
}

nlohmann::ordered_json BriefingResponse::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Set up before the loop so that a briefing without findings has an empty array here and not
  // null.
  out["findings"] = nlohmann::ordered_json::array();
  for (const auto& f : findings) out["findings"].push_back(f.to_json());
  out["generatedAt"] = generated_at;
  return out;
}

// Only moves a start that is too old forward. If now is day 20, the floor is day 13: a start on
// day 5 becomes day 13, while one on day 15 is returned in its own spelling. Text that does not
// parse is also returned unchanged.
std::string effective_since(const std::string& since, util::SysTime now) {
  const util::SysTime floor = now - kFloor;
  auto parsed = util::parse_rfc3339(since);
  if (parsed && *parsed < floor) return util::format_auto_fraction(floor, "+00:00");
  return since;
}

BriefingResponse get_morning_briefing(const fs::path& repo, const std::optional<fs::path>& tasks_dir,
                                      const std::string& since_timestamp, util::SysTime (*clock)()) {
  // Computed once, so both logs cover the same span.
  const std::string since = effective_since(since_timestamp, clock());
  BriefingResponse response;
  if (tasks_dir) response.findings = task_findings(*tasks_dir);

  // Names as they are (-z): git would otherwise quote one with a letter beyond ASCII, and trimming
  // its line would cut the spaces a name begins or ends with. Commits are parted by empty fields.
  // Neither log shows signatures, whose lines a builder's log.showSignature would mix in with the
  // names and the commits, nor colours (color.ui=always), whose escapes would stick to the hashes.
  std::vector<std::string> paths;
  if (auto out = platform::run_git(
          repo, {"log", "-z", "--no-show-signature", "--since=" + since, "--name-only", "--pretty=format:"});
      out && out->success()) {
    // A file changed by several commits is listed by git once for each; the set lets only the
    // first through, while paths keeps git's order.
    std::set<std::string> seen;
    for (std::string_view field : worktree::nul_fields(out->out)) {
      std::string path = util::lossy_utf8(field);
      // The insert comes last, so empty fields and the .quorvel/ files never enter the set. It
      // stores a copy, which is why path can still be moved afterwards.
      if (!path.empty() && !path.starts_with(".quorvel/") && seen.insert(path).second) paths.push_back(std::move(path));
    }
  }
  for (std::size_t i = 0; i < paths.size() && i < kMaxFileFindings; ++i) {
    // Only the id is flattened: "src/a.cpp" gives "modified-file-src-a.cpp", while the target
    // keeps the real path.
    std::string id = paths[i];
    std::replace(id.begin(), id.end(), '/', '-');
    response.findings.push_back({"modified-file-" + id, "modified-file", paths[i] + " was modified", std::nullopt,
                                 BriefingTarget{"file", std::nullopt, paths[i]}});
  }
  // With 23 paths, 20 are listed above and this adds "3 more files changed". With exactly 20 it
  // adds nothing.
  if (paths.size() > kMaxFileFindings)
    response.findings.push_back({"modified-file-overflow", "modified-file",
                                 std::to_string(paths.size() - kMaxFileFindings) + " more files changed", std::nullopt,
                                 std::nullopt});
  // Goes through all the paths, not just the listed ones, so a lock file beyond the cap still gets
  // its finding.
  for (const auto& path : paths) {
    std::string name = fs::path(path).filename().string();
    if (std::find(kLockFiles.begin(), kLockFiles.end(), name) == kLockFiles.end()) continue;
    response.findings.push_back({"dependency-change-" + name, "dependency-change",
                                 name + " was updated \xE2\x80\x94 dependencies may have changed", std::nullopt,
                                 BriefingTarget{"file", std::nullopt, path}});
  }

  // Splitting by line and trimming suits this log, as each commit is one line of hash and subject,
  // unlike the file names above.
  if (auto lines = git_lines(repo, {"log", "--oneline", "--no-show-signature", "--no-color", "--since=" + since,
                                    "--no-merges", "-" + std::to_string(kMaxCommits)})) {
    for (std::size_t i = 0; i < lines->size() && i < kMaxCommits; ++i) {
      const std::string& line = (*lines)[i];
      // "a1b2c3d Fix login" splits at the first space into the hash "a1b2c3d" and the subject "Fix
      // login". Without a space the whole line becomes the hash and the subject stays empty.
      auto space = line.find(' ');
      std::string hash = line.substr(0, space);
      std::string subject = space == std::string::npos ? "" : line.substr(space + 1);
      response.findings.push_back(
          {"git-activity-" + hash, "git-activity", hash + " " + subject, std::nullopt, std::nullopt});
    }
  }
  // Reads the clock a second time, so the stamp marks the end of the gathering and not the moment
  // the span was computed from.
  response.generated_at = util::format_auto_fraction(clock(), "+00:00");
  return response;
}

}  // namespace quorvel::insight
