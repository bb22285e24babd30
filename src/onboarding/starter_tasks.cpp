/*
 * Turns what a finished profile run left behind into backlog items and configuration. The agent's
 * starter file is parsed strictly, filtered and handed task by task to the caller's create
 * function, then removed so that a later call finds nothing. Worktree assets come from a fresh
 * detection scan and fill the configuration only where none are set. Failures to create an item or
 * write the configuration go to the caller's warn function, not to an error result.
 */
#include "onboarding/starter_tasks.hpp"

#include <set>

#include "config/config.hpp"
#include "scanner/worktree_assets.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

namespace quorvel::onboarding {

namespace fs = std::filesystem;
namespace js = util::json_strict;

namespace {

// The same number the profile instructions ask the agent for; further tasks are ignored.
constexpr std::size_t kMaxStarterItems = 3;

// A text field: absent and (where allowed) null give none; another kind fails the file.
bool read_text(const js::Node& value, bool null_allowed, std::optional<std::string>& out) {
  // An accepted null leaves `out` untouched, so the caller's empty optional stays empty.
  if (value.kind == js::Node::Kind::String) {
    out = value.string;
    return true;
  }
  return null_allowed && value.is_null();
}

std::optional<StarterTaskSpec> read_task(const js::Node& node) {
  if (node.kind != js::Node::Kind::Object) return std::nullopt;
  StarterTaskSpec task;
  std::set<std::string> seen;
  for (const auto& m : node.members) {
    const bool known = m.key == "title" || m.key == "brief" || m.key == "type" || m.key == "area";
    if (!known) continue;  // other keys are ignored, repeated or not
    // A known key given twice makes the task ambiguous, so it is refused instead of letting one
    // value win.
    if (!seen.insert(m.key).second) return std::nullopt;
    std::optional<std::string> text;
    if (m.key == "title" || m.key == "brief") {
      // Null is not allowed here, so success means `text` holds a string and can be dereferenced.
      if (!read_text(m.value, false, text)) return std::nullopt;
      (m.key == "title" ? task.title : task.brief) = *text;
    } else {
      if (!read_text(m.value, true, text)) return std::nullopt;
      (m.key == "type" ? task.type : task.area) = text;
    }
  }
  return task;
}

std::optional<std::vector<StarterTaskSpec>> read_task_array(const js::Node& node) {
  if (node.kind != js::Node::Kind::Array) return std::nullopt;
  std::vector<StarterTaskSpec> tasks;
  for (const auto& item : node.items) {
    auto task = read_task(item);
    // One malformed task fails the whole list; the good ones before it are dropped too.
    if (!task) return std::nullopt;
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace

std::vector<StarterTaskSpec> parse_starter_tasks(std::string_view text) {
  auto doc = js::parse(text);
  if (!doc) return {};
  // Both a bare array and an object holding the list are accepted; a list that fails to parse
  // becomes an empty one.
  if (doc->kind == js::Node::Kind::Array) return read_task_array(*doc).value_or(std::vector<StarterTaskSpec>{});
  if (doc->kind != js::Node::Kind::Object) return {};
  const js::Node* list = nullptr;
  for (const auto& m : doc->members) {
    if (m.key != "tasks" && m.key != "starterTasks" && m.key != "starter_tasks") continue;
    if (list) return {};  // the list given twice, under one name or two
    list = &m.value;
  }
  if (!list) return {};
  return read_task_array(*list).value_or(std::vector<StarterTaskSpec>{});
}

// The first segment that is neither empty nor "." decides: "./.quorvel/x" is refused, while
// "src/.quorvel" passes. Both slash kinds separate, and an area with no such segment passes.
bool area_outside_state_dir(const std::optional<std::string>& area) {
  if (!area) return true;
  std::string_view rest = *area;
  while (!rest.empty()) {
    auto cut = rest.find_first_of("/\\");
    std::string_view segment = util::trim(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (segment.empty() || segment == ".") continue;
    return segment != ".quorvel";
  }
  return true;
}

std::uint32_t materialize_starter_tasks_in_dirs(const fs::path& profile_dir, const fs::path& backlog_dir,
                                                bool create_items, const CreateStarterItem& create,
                                                const std::function<void(const std::string&)>& warn) {
  const fs::path file = profile_dir / "starter-tasks.json";
  auto text = util::read_text_file(file);
  // A missing file is the normal case after an earlier call consumed it, so repeating the call
  // creates nothing twice.
  if (!text) return 0;
  std::uint32_t created = 0;
  if (create_items) {
    std::size_t taken = 0;
    for (const auto& task : parse_starter_tasks(*text)) {
      if (taken == kMaxStarterItems) break;
      if (!area_outside_state_dir(task.area)) continue;
      // The place is taken before the title check and the create call, so a blank title or a
      // failed creation uses one up. Of five tasks where the second lies in .quorvel and the third
      // has no title, the first and fourth are created; the fifth is never reached.
      ++taken;
      if (util::trim(task.title).empty()) continue;
      if (auto made = create(backlog_dir, task.title, task.brief, task.type.value_or("task"), task.area); !made)
        warn("Warning: failed to create starter backlog item: " + made.error());
      else
        ++created;
    }
  }
  // Consumed once, whatever it held.
  std::error_code ec;
  fs::remove(file, ec);
  return created;
}

bool materialize_worktree_assets_into_config(const fs::path& quorvel_dir, const fs::path& repo,
                                             const std::function<void(const std::string&)>& warn) {
  // Checked before the scan, so assets already in effect cost no detection.
  if (config::effective_worktree_assets(quorvel_dir)) return false;
  std::vector<std::string> assets = scanner::detect_worktree_assets(repo);
  if (assets.empty()) return false;
  // The builder's file is never replaced by a default one: one that cannot be read is left alone,
  // without a word. Assets set meanwhile (the builder, a colleague's change brought in) are kept.
  bool read = false;
  bool wrote = false;
  auto updated = config::update_config_file(quorvel_dir, config::read_config_for_update,
                                            [&](config::QuorvelConfig& cfg) -> Result<bool> {
    // Set only once the callback has a configuration in hand, which lets the failure branch tell
    // an unreadable file (silent) from a failed write (warned).
    read = true;
    if (!cfg.defaults) cfg.defaults = config::default_defaults_config();
    // Repeats the check on the configuration just read, since assets may have been set during the
    // scan.
    if (cfg.defaults->worktree_assets) return false;
    cfg.defaults->worktree_assets = std::move(assets);
    return wrote = true;
  });
  // This must precede the use of `wrote`, which the callback sets before the file is written and
  // which is therefore true even if that write fails.
  if (!updated) {
    if (read) warn("Warning: failed to write worktree_assets into config: " + updated.error());
    return false;
  }
  return wrote;
}

}  // namespace quorvel::onboarding
