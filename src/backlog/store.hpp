#pragma once

// The backlog folder is the store: no index, no cache. Every operation reads or writes the item
// files `<folder>/<id>.md` directly; only names "bli-*.md" are looked at.
//
// The page's commands, the agents' tools and the grooming threads each read an item, change it
// and write it back. Those read-change-writes go one at a time within the program and across the
// windows open on the project, each a process of its own (rewrite_item_in_dir), so one writer's
// change is never written back over by another that read the item before it; a rewrite replaces
// the file atomically, and a new item reserves its id by creating its file exclusively, taking the
// next number when another writer got there first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backlog/item.hpp"
#include "platform/file_lock.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

// The number after the largest sequence among the folder's item names; 1 for an empty or
// unreadable folder. The numbering is shared by all slugs.
std::uint32_t next_sequence(const std::filesystem::path& folder);

// Creates the folder and its parents. Error: "Failed to create backlog directory: {}".
Status ensure_folder(const std::filesystem::path& folder);

// Errors: validate_item_id's, "Failed to read backlog item {id}: {cause}", parse_item's.
Result<BacklogItem> read_item_in_dir(const std::filesystem::path& folder, std::string_view id);

// Every item that reads and parses and is stored under its own id (`<id>.md`), newest "createdAt"
// first (byte order; ties keep the folder's listing order). An unreadable folder gives nothing.
std::vector<BacklogItem> list_items_in_dir(const std::filesystem::path& folder);

// Serialises the item and replaces `<folder>/<id>.md` atomically. Errors: serialize_item's, or
// "{failure_prefix}: {cause}" when the file cannot be written.
Status write_item_file(const std::filesystem::path& folder, std::string_view id, const BacklogItem& item,
                       std::string_view failure_prefix);

// Writes a new item under the first free id "bli-{slug}-{n}", n from next_sequence and counting
// up past names another writer takes meanwhile (the file is created whole or not at all); the
// item as written, its id set. Errors: serialize_item's, "{failure_prefix}: {cause}".
Result<BacklogItem> create_item_file(const std::filesystem::path& folder, std::string_view slug, BacklogItem item,
                                     std::string_view failure_prefix);

// Waits for the exclusive file lock `<folder>/../.locks/<name>` (git-ignored), which keeps out
// every other window on the project, and holds it until the result goes. None, with a warning,
// when the lock file cannot be used: the caller then goes on unguarded against other windows.
std::optional<platform::LockFile> lock_across_windows(const std::filesystem::path& folder, std::string_view name);

// Reads the item, lets `change` alter it and rewrites its file, while no other read-change-write
// or deletion of a backlog item runs in this program or another window on the project; the item
// as written. `change` answers
// whether to write at all (false leaves the file untouched); its error is returned and nothing is
// written. Errors: read_item_in_dir's, `change`'s, write_item_file's.
Result<BacklogItem> rewrite_item_in_dir(const std::filesystem::path& folder, std::string_view id,
                                        std::string_view failure_prefix,
                                        const std::function<Result<bool>(BacklogItem&)>& change);

// A change to one field: leave it (absent), or set it. For the optional fields a set value may
// itself be absent, which clears the field.
template <class T>
using Change = std::optional<T>;
using OptionalTextChange = std::optional<std::optional<std::string>>;

struct ItemChanges {
  Change<std::string> title;
  Change<std::string> type;
  OptionalTextChange epic;
  OptionalTextChange module;
  OptionalTextChange size;  // a set size passes validate_size
  Change<std::vector<std::string>> labels;
  OptionalTextChange duplicate_of;
  OptionalTextChange promoted_task_id;
  Change<std::string> raw_text;
  Change<std::vector<std::string>> depends_on;  // trimmed; blanks, the item's own id and repeats dropped
};

// Reads the item, applies the changes, and rewrites its file; the item as written. The grooming
// fields and "createdAt" never change here. Errors: validate_item_id's, read_item_in_dir's,
// validate_size's, "Invalid backlog item ID: {}" for a dependency, serialize_item's,
// "Failed to write backlog item {id}: {cause}". Nothing is written when a check fails.
Result<BacklogItem> update_item_in_dir(const std::filesystem::path& folder, std::string_view id,
                                       const ItemChanges& changes);

// The dependency list an update stores: each entry trimmed; blank entries and `own_id` dropped;
// every other entry must be a valid item id; repeats kept once, first occurrence first.
Result<std::vector<std::string>> clean_dependencies(const std::vector<std::string>& entries, std::string_view own_id);

// Removes `<folder>/<id>.md`. Errors: validate_item_id's, "Failed to delete backlog item {id}: {cause}".
Status delete_item_in_dir(const std::filesystem::path& folder, std::string_view id);

}  // namespace quorvel::backlog
