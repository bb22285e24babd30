/*
 * Maps a record kind and an id to a JSON file below `.quorvel`, and locks, lists and removes such
 * files. Paths are built from the id without checking it, so validate_record_id has to come before
 * lock_record and record_file_path, as in remove_record. Listing takes no id and no lock.
 */
#include "agents/record_store.hpp"

#include <algorithm>
#include <unordered_set>

#include "observability/log.hpp"
#include "util/file_text.hpp"
#include "util/terminal_text.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"
#include "util/state_locks.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(const std::error_code& ec) { return util::os_error(ec.value()); }

// The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative there,
// fall below 0x20 and be refused as control characters.
bool has_control_character(std::string_view id) {
  return std::any_of(id.begin(), id.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace

Status validate_record_id(const RecordKind& kind, std::string_view id) {
  if (util::trim(id).empty()) return fail(std::string(kind.id_name) + " must not be empty");
  // ".." is refused anywhere in the id, so "a..b" fails as well as "../a".
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos || has_control_character(id))
    return fail("invalid " + std::string(kind.id_name) + ": " + std::string(id));
  return ok();
}

fs::path records_dir(const fs::path& repo, const RecordKind& kind) { return repo / ".quorvel" / kind.dir_name; }

fs::path record_file_path(const fs::path& repo, const RecordKind& kind, std::string_view id) {
  return records_dir(repo, kind) / (std::string(id) + ".json");
}

Status ensure_records_dir(const fs::path& repo, const RecordKind& kind) {
  if (Status made = util::create_dirs_below(repo / ".quorvel", records_dir(repo, kind)); !made)
    return fail("Failed to create " + std::string(kind.dir_name) + " dir: " + made.error());
  return ok();
}

RecordGuard lock_record(state::AppState& state, const RecordKind& kind, const fs::path& repo, std::string_view id) {
  std::shared_ptr<state::BlockingLock> lock = (state.*kind.lock)(std::string(id));
  // The table never drops an entry, so the mutex outlives the guard.
  RecordGuard guard{std::unique_lock<state::BlockingLock>(*lock), std::nullopt};
  const std::string name = util::state_locks::record(kind.dir_name, id);
  // Taken second, once this program's other threads are kept out. A failure here is only logged:
  // the caller still gets a guard, holding the in-program lock alone.
  if (auto file = platform::lock_state_file(repo / ".quorvel", name)) {
    guard.across_windows = std::move(*file);
  } else {
    observability::log::warn("quorvel::agents", "Record lock file unavailable; other windows on the project are not kept out",
                             {{"lock", name}, {"error", file.error()}});
  }
  return guard;
}

Result<std::vector<fs::path>> list_record_files(const fs::path& repo, const RecordKind& kind) {
  const fs::path dir = records_dir(repo, kind);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::vector<fs::path>{};
  const auto failed = [&](const std::error_code& e) {
    return fail("Failed to read " + std::string(kind.dir_name) + " dir: " + os_error_text(e));
  };
  fs::directory_iterator it(dir, ec);
  if (ec) return failed(ec);
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A file named just ".json" has no extension by the filesystem library's rules, so it is
    // passed over.
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop normally.
  // Without this check a partly read folder would pass for a complete list.
  if (ec) return failed(ec);
  return files;
}

Status check_record_id_names_file(const fs::path& file, std::string_view id) {
  if (file.filename().native() == std::string(id) + ".json") return ok();
  return fail("the record's id `" + std::string(id) + "` does not name this file");
}

void warn_skipped_record(const RecordKind& kind, const fs::path& path, const std::string& error) {
  // The file's name and the error (which may quote the record's id) are what someone committed.
  const std::string line = "[" + std::string(kind.dir_name) + "] skipping " + path.string() + ": " + error;
  std::fprintf(stderr, "%s\n", util::printable_text(line).c_str());
}

Status remove_record(state::AppState& state, const RecordKind& kind, std::string_view id) {
  if (Status valid = validate_record_id(kind, id); !valid) return valid;
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  auto guard = lock_record(state, kind, *repo, id);
  const fs::path path = record_file_path(*repo, kind, id);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed. An absent record is success, which makes a repeated removal harmless.
  if (!fs::exists(fs::symlink_status(path, ec))) return ok();
  if (auto removed = util::remove_inside(path); !removed)
    return fail("Failed to remove " + path.string() + ": " + removed.error());
  return ok();
}

// The set starts with the list's own values and grows with each append: [a, b] with [b, c, c]
// becomes [a, b, c]. Duplicates already in the list stay.
void append_missing(std::vector<std::string>& list, const std::vector<std::string>& values) {
  std::unordered_set<std::string> seen(list.begin(), list.end());
  for (const auto& value : values)
    if (seen.insert(value).second) list.push_back(value);
}

}  // namespace quorvel::agents
