#include "backlog/store.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "backlog/rules.hpp"
#include "observability/log.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"
#include "util/state_locks.hpp"

namespace quorvel::backlog {

namespace fs = std::filesystem;

namespace {

// How many taken numbers a new item steps past before giving up: far more than writers that
// could race for one folder.
constexpr int kMaxCreateAttempts = 1000;

// The item-file names of a folder ("bli-*.md", valid UTF-8), in listing order; none when the
// folder cannot be listed.
std::vector<std::string> item_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.ends_with(".md")) continue;
    if (!name.substr(0, name.size() - 3).starts_with("bli-")) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::uint32_t> sequence_of(std::string_view stem) {
  std::string_view piece = stem.substr(stem.rfind('-') + 1);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

fs::path item_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".md"); }

// Held for one read-change-write or deletion of an item file, never across a wait for anything
// but another window's own item write, so the page's commands on the window's thread may take it
// too.
std::mutex& item_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The item writes of other windows on the project, taken inside item_write_mutex.
constexpr std::string_view kItemWritesLock = util::state_locks::kBacklogItems;

}  // namespace

std::optional<platform::LockFile> lock_across_windows(const fs::path& folder, std::string_view name) {
  auto held = platform::lock_state_file(folder.parent_path(), name);
  if (held) return std::move(*held);
  observability::log::warn("quorvel::backlog", "Backlog lock file unavailable; other windows on the project are not kept out",
                           {{"lock", std::string(name)}, {"error", held.error()}});
  return std::nullopt;
}

Result<BacklogItem> rewrite_item_in_dir(const fs::path& folder, std::string_view id, std::string_view failure_prefix,
                                        const std::function<Result<bool>(BacklogItem&)>& change) {
  std::lock_guard guard(item_write_mutex());
  const auto other_windows_out = lock_across_windows(folder, kItemWritesLock);
  QV_TRY_ASSIGN(BacklogItem item, read_item_in_dir(folder, id));
  QV_TRY_ASSIGN(const bool write, change(item));
  if (write) QV_TRY(write_item_file(folder, id, item, failure_prefix));
  return item;
}

std::uint32_t next_sequence(const fs::path& folder) {
  std::optional<std::uint32_t> largest;
  for (const std::string& name : item_file_names(folder)) {
    const auto n = sequence_of(std::string_view(name).substr(0, name.size() - 3));
    if (n && (!largest || *n > *largest)) largest = n;
  }
  if (!largest) return 1;
  // The largest number cannot be followed: the creation then finds the name taken and reports it.
  return *largest == std::numeric_limits<std::uint32_t>::max() ? *largest : *largest + 1;
}

Status ensure_folder(const fs::path& folder) {
  if (Status made = util::create_dirs_below(folder.parent_path(), folder); !made)
    return fail("Failed to create backlog directory: " + made.error());
  return ok();
}

Result<BacklogItem> read_item_in_dir(const fs::path& folder, std::string_view id) {
  QV_TRY(validate_item_id(id));
  auto text = util::read_text_file(item_path(folder, id));
  if (!text) return fail(fmt::format("Failed to read backlog item {}: {}", id, text.error()));
  return parse_item(*text);
}

std::vector<BacklogItem> list_items_in_dir(const fs::path& folder) {
  std::vector<BacklogItem> items;
  // An item committed as a link out of the project is skipped like an unreadable one.
  const util::QuorvelReadCheck inside(folder);
  for (const std::string& name : item_file_names(folder)) {
    auto text = util::read_text_file(folder / name, inside);
    if (!text) continue;
    auto item = parse_item(*text);
    // An item copied under another name is skipped like one that does not parse: listed, it would
    // show another item's id, and every change made from it would go to that item's file.
    if (item && name == item->id + ".md") items.push_back(std::move(*item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const BacklogItem& a, const BacklogItem& b) { return a.created_at > b.created_at; });
  return items;
}

Status write_item_file(const fs::path& folder, std::string_view id, const BacklogItem& item,
                       std::string_view failure_prefix) {
  QV_TRY_ASSIGN(const std::string text, serialize_item(item));
  if (Status written = util::atomic_write_text(item_path(folder, id), text); !written)
    return fail(fmt::format("{}: {}", failure_prefix, written.error()));
  return ok();
}

Result<BacklogItem> create_item_file(const fs::path& folder, std::string_view slug, BacklogItem item,
                                     std::string_view failure_prefix) {
  std::uint32_t sequence = next_sequence(folder);
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    item.id = make_item_id(slug, sequence);
    QV_TRY_ASSIGN(const std::string text, serialize_item(item));
    // The whole file is written under a temporary name (one the project ignores and sweeps),
    // then linked to its own name, which fails when that name exists: another writer's item is
    // never replaced, and no reader ever sees a half-written one.
    const fs::path target = item_path(folder, item.id);
    const fs::path staged = folder / ("." + item.id + ".md." + util::new_ulid() + ".tmp");
    if (Status written = util::atomic_write_text(staged, text); !written)
      return fail(fmt::format("{}: {}", failure_prefix, written.error()));
    std::error_code linked;
    fs::create_hard_link(staged, target, linked);
    std::error_code ignored;
    fs::remove(staged, ignored);
    if (!linked) return item;
    if (linked != std::errc::file_exists) return fail(fmt::format("{}: {}", failure_prefix, util::os_error(linked)));
    if (sequence == std::numeric_limits<std::uint32_t>::max()) break;
    sequence = std::max(sequence + 1, next_sequence(folder));
  }
  return fail(fmt::format("{}: no free item number after {}", failure_prefix, item.id));
}

Result<std::vector<std::string>> clean_dependencies(const std::vector<std::string>& entries, std::string_view own_id) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = util::trim(entry);
    if (trimmed.empty() || trimmed == own_id) continue;
    QV_TRY(validate_item_id(trimmed));
    if (std::find(out.begin(), out.end(), trimmed) == out.end()) out.emplace_back(trimmed);
  }
  return out;
}

Result<BacklogItem> update_item_in_dir(const fs::path& folder, std::string_view id, const ItemChanges& changes) {
  const auto apply = [&](BacklogItem& item) -> Result<bool> {
    if (changes.title) item.title = *changes.title;
    if (changes.type) item.type = *changes.type;
    if (changes.epic) item.epic = *changes.epic;
    if (changes.module) item.module = *changes.module;
    if (changes.size) {
      if (!*changes.size) {
        item.size.reset();
      } else {
        QV_TRY_ASSIGN(item.size, validate_size(**changes.size));
      }
    }
    if (changes.labels) item.labels = *changes.labels;
    if (changes.duplicate_of) item.duplicate_of = *changes.duplicate_of;
    if (changes.promoted_task_id) item.promoted_task_id = *changes.promoted_task_id;
    if (changes.raw_text) item.raw_text = *changes.raw_text;
    if (changes.depends_on) {
      QV_TRY_ASSIGN(item.depends_on, clean_dependencies(*changes.depends_on, id));
    }
    return true;
  };
  return rewrite_item_in_dir(folder, id, fmt::format("Failed to write backlog item {}", id), apply);
}

Status delete_item_in_dir(const fs::path& folder, std::string_view id) {
  QV_TRY(validate_item_id(id));
  // A change that read the item before it went must not bring it back.
  std::lock_guard guard(item_write_mutex());
  const auto other_windows_out = lock_across_windows(folder, kItemWritesLock);
  auto removed = util::remove_inside(item_path(folder, id));
  if (!removed) return fail(fmt::format("Failed to delete backlog item {}: {}", id, removed.error()));
  // remove() reports a missing file as "nothing removed", which the builder should hear about.
  if (!*removed) return fail(fmt::format("Failed to delete backlog item {}: {}", id, util::os_error(ENOENT)));
  return ok();
}

}  // namespace quorvel::backlog
