#include "sync/stragglers.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "sync/commit_helper.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"

namespace quorvel::sync::orchestrator {

namespace fs = std::filesystem;

namespace {

enum class Action { Create = 0, Update = 1, Delete = 2 };  // a group takes the greatest

const char* verb(Action a) {
  switch (a) {
    case Action::Create: return "create";
    case Action::Update: return "update";
    case Action::Delete: return "delete";
  }
  return "update";
}

void raise(Action& stored, Action seen) { stored = std::max(stored, seen); }

template <class Map>
void raise_in(Map& map, const std::string& key, Action seen) {
  auto [it, inserted] = map.emplace(key, seen);
  if (!inserted) raise(it->second, seen);
}

}  // namespace

std::vector<ArtifactCommit> classify_porcelain(std::string_view porcelain) {
  std::map<std::string, Action> tasks;
  std::map<std::string, Action> items;
  std::optional<Action> backlog_dir;
  bool backlog = false;
  std::map<std::string, std::string> others;  // first component -> ".quorvel/<component>"

  const std::vector<std::string_view> entries = worktree::nul_fields(porcelain);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view entry = entries[i];
    if (entry.size() < 4) continue;
    const std::string_view status = entry.substr(0, 2);
    // A rename or copy names its new path here and its old one in the next entry.
    if (status.find_first_of("RC") != std::string_view::npos) ++i;
    const std::string path_text = util::lossy_utf8(entry.substr(3));
    const Action action = (status[0] == 'D' || status[1] == 'D') ? Action::Delete
                          : status == "??"                        ? Action::Create
                                                                  : Action::Update;
    const fs::path path{path_text};
    // A temporary file a killed write left (the sync log's own `sync-log.json.tmp` is not
    // ignored): every artifact commit leaves these out, so one offered here would be queued at
    // every poll for a commit that never comes.
    if (path.filename().string().ends_with(".tmp")) continue;
    auto it = path.begin();
    if (it == path.end() || *it != ".quorvel") continue;
    std::vector<std::string> below;
    for (++it; it != path.end(); ++it)
      if (!it->empty()) below.push_back(it->string());  // a trailing "/" gives an empty component
    if (below.empty()) continue;

    const std::string& first = below[0];
    if (first == "tasks") {
      if (below.size() < 2) continue;
      raise_in(tasks, below[1], action);
    } else if (first == "backlog") {
      backlog = true;
      if (below.size() < 2) {
        if (backlog_dir) raise(*backlog_dir, action);
        else backlog_dir = action;
      } else {
        const std::string stem = fs::path(below[1]).stem().string();
        if (!stem.empty()) raise_in(items, stem, action);
      }
    } else {
      others.emplace(first, ".quorvel/" + first);
    }
  }

  std::vector<ArtifactCommit> out;
  for (const auto& [id, action] : tasks) {
    std::string message = action == Action::Delete ? "delete " + id : verb(action);
    out.push_back({ArtifactScope::task(id), std::move(message), {".quorvel/tasks/" + id}});
  }
  if (backlog && (!items.empty() || backlog_dir)) {
    std::vector<std::string> parts;
    for (const auto& [id, action] : items) parts.push_back(std::string(verb(action)) + " " + id);
    if (backlog_dir) parts.emplace_back(verb(*backlog_dir));
    if (parts.size() >= 2) std::sort(parts.begin(), parts.end());
    std::string message;
    for (const auto& p : parts) message += (message.empty() ? "" : "; ") + p;
    out.push_back({ArtifactScope::backlog(), std::move(message), {".quorvel/backlog"}});
  }
  if (!others.empty()) {
    std::string names;
    std::vector<std::string> paths;
    for (const auto& [name, path] : others) {
      names += (names.empty() ? "" : ", ") + name;
      paths.push_back(path);
    }
    out.push_back({ArtifactScope::scaffold(), "update " + names, std::move(paths)});
  }
  return out;
}

std::vector<ArtifactCommit> classify_quorvel_stragglers(const fs::path& repo) {
  // With `.quorvel/` gone as a whole every tracked record shows as deleted: that is no change
  // left behind to commit (see commit_pathspecs); with `.git` gone, git would read the repository
  // around the project.
  if (!commit_helper::project_in_place(repo)) return {};
  // Every untracked file on its own line: a new folder would otherwise show as one entry
  // (".quorvel/tasks/") that names no task.
  // Names as they are: without -z git quotes a name with a space or a letter beyond ASCII, which
  // then lies under no `.quorvel` and was never committed.
  auto out = worktree::git(repo, {"status", "--porcelain", "-z", "--untracked-files=all", "--", ".quorvel/"});
  if (!out || !out->success() || out->out.empty()) return {};
  return classify_porcelain(out->out);
}

}  // namespace quorvel::sync::orchestrator
