/*
 * Reads and writes `project.json`, the metadata record kept beside the memory entries. Field
 * tables map each struct to its JSON keys, and both parsing and printing go through them. Reading
 * is forgiving and falls back to defaults, so writing carries the matching duty: it checks what is
 * on disk and keeps a copy of a file that does not parse before replacing it. Changes go through
 * update_project_json, which holds the project lock across the read, the change and the write.
 */
#include "memory/meta.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "memory/events.hpp"
#include "memory/project_lock.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/time.hpp"
#include "util/project_dirs.hpp"


namespace quorvel::memory::meta {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace rec = util::record;

namespace {

using Summary = ConsolidationSummary;
// These keys are used for stored history rows and for the page alike. Renaming one makes existing
// rows fail in read_summary, because all of them are required.
constexpr auto kSummary = rec::table<Summary>(
    "struct ConsolidationSummary", rec::required("taskId", &Summary::task_id),
    rec::required("timestamp", &Summary::timestamp), rec::required("entriesCreated", &Summary::entries_created),
    rec::required("entriesUpdated", &Summary::entries_updated),
    rec::required("entriesArchived", &Summary::entries_archived));

using Failure = ConsolidationFailure;
// The two flags are optional, so a record without them still reads and keeps the struct's default
// of false.
constexpr auto kFailure = rec::table<Failure>(
    "struct ConsolidationFailure", rec::required("id", &Failure::id), rec::required("taskId", &Failure::task_id),
    rec::required("error", &Failure::error), rec::required("timestamp", &Failure::timestamp),
    rec::optional("retried", &Failure::retried), rec::optional("dismissed", &Failure::dismissed));

using Edit = PendingExternalEdit;
constexpr auto kEdit = rec::table<Edit>(
    "struct PendingExternalEdit", rec::required("file", &Edit::file), rec::required("detectedAt", &Edit::detected_at),
    rec::optional("lastKnownHash", &Edit::last_known_hash, rec::Write::WhenSet),
    rec::required("currentHash", &Edit::current_hash));

using Migration = MemoryMigrationRecord;
constexpr auto kMigration = rec::table<Migration>(
    "struct MemoryMigrationRecord", rec::required("completedAt", &Migration::completed_at),
    rec::required("migratedCount", &Migration::migrated_count), rec::required("backupDir", &Migration::backup_dir));

using M = ProjectMemoryMeta;
// The file is rewritten whole from this table, so a new field of ProjectMemoryMeta must be listed
// here too or its value is lost at the next write.
constexpr auto kMeta = rec::table<M>(
    "struct ProjectMemoryMeta", rec::optional("tasks_since_consolidation", &M::tasks_since_consolidation),
    rec::optional("consolidation_history", &M::consolidation_history),
    rec::optional("injection_log", &M::injection_log, rec::Write::WhenSet),
    rec::optional("memory_migration", &M::memory_migration, rec::Write::WhenSet),
    rec::optional("usage_sweep_cursor", &M::usage_sweep_cursor, rec::Write::WhenSet),
    rec::optional("usage_sweep_cursor_count", &M::usage_sweep_cursor_count, rec::Write::WhenSet),
    rec::optional("feedback_sweep_cursor", &M::feedback_sweep_cursor, rec::Write::WhenSet),
    rec::optional("feedback_sweep_cursor_count", &M::feedback_sweep_cursor_count, rec::Write::WhenSet),
    rec::optional("consolidation_failures", &M::consolidation_failures, rec::Write::WhenSet),
    rec::optional("last_emit_hashes", &M::last_emit_hashes, rec::Write::WhenSet),
    rec::optional("pending_external_edits", &M::pending_external_edits, rec::Write::WhenSet));

}  // namespace

// The nested records' forms, found by argument-dependent lookup from the tables above.
Status read_into(const js::Node& n, ConsolidationSummary& out) { return rec::read(n, out, kSummary); }
Status read_into(const js::Node& n, ConsolidationFailure& out) { return rec::read(n, out, kFailure); }
Status read_into(const js::Node& n, PendingExternalEdit& out) { return rec::read(n, out, kEdit); }
Status read_into(const js::Node& n, MemoryMigrationRecord& out) { return rec::read(n, out, kMigration); }
Status read_into(const js::Node& n, ProjectMemoryMeta& out) { return rec::read(n, out, kMeta); }
// ConsolidationSummary has no overload here because the history holds raw JSON rows; summaries are
// printed by summary_to_json.
nlohmann::ordered_json to_json(const ConsolidationFailure& f) { return rec::write(f, kFailure); }
nlohmann::ordered_json to_json(const PendingExternalEdit& e) { return rec::write(e, kEdit); }
nlohmann::ordered_json to_json(const MemoryMigrationRecord& m) { return rec::write(m, kMigration); }

namespace {

enum class OnDisk { Missing, Readable, Unreadable };

// Uses the same parser as read_project_json, so Unreadable covers exactly the existing files for
// which that function would hand back defaults.
OnDisk state_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return OnDisk::Missing;
  auto text = util::read_text_file(path);
  return text && parse_project_json(*text) ? OnDisk::Readable : OnDisk::Unreadable;
}

// Keeps an unreadable file's bytes beside it before they are replaced; the copy's name, relative
// to the memory folder, or an error.
Result<std::string> keep_unreadable_copy(const fs::path& path) {
  // Reads raw bytes, since the file may be one that could not be read as text. If even this fails,
  // the error stops the write and the file stays as it is.
  auto bytes = util::read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  std::string stamp = util::format_seconds(util::now());
  // Shortens the stamp and removes colons, which Windows does not allow in file names: 07:08:09
  // becomes 070809.
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  std::string name = "project.json.unreadable-" + stamp;
  std::error_code ec;
  // A second copy within the same second gets "-2", the next "-3", so an earlier copy is not
  // overwritten.
  for (int n = 2; fs::exists(path.parent_path() / name, ec); ++n)
    name = "project.json.unreadable-" + stamp + "-" + std::to_string(n);
  QV_TRY(util::atomic_write_text(path.parent_path() / name, *bytes));
  return name;
}

}  // namespace

fs::path project_json_path(const fs::path& repo) { return repo / ".quorvel" / "memory" / "project.json"; }

Result<ProjectMemoryMeta> parse_project_json(std::string_view text) { return js::parse_record<ProjectMemoryMeta>(text); }

// Callers cannot tell a missing file from a broken one here, as both give defaults. Writing such a
// result back would erase the broken file's contents, which is why write_project_json keeps a copy
// first.
ProjectMemoryMeta read_project_json(const fs::path& repo) {
  auto text = util::read_text_file(project_json_path(repo));
  if (!text) return {};
  auto meta = parse_project_json(*text);
  return meta ? std::move(*meta) : ProjectMemoryMeta{};
}

std::string serialize_project_json(const ProjectMemoryMeta& m) {
  // The replace handler turns invalid UTF-8 in a string into the replacement character; the
  // library's default would throw and block the write.
  return rec::write(m, kMeta).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Takes no lock itself, so a caller that has read the record in order to change it must hold the
// project lock from that read on.
Status write_project_json(const fs::path& repo, const ProjectMemoryMeta& meta) {
  const fs::path path = project_json_path(repo);
  if (Status made = util::create_dirs_below(repo / ".quorvel", path.parent_path()); !made)
    return fail("Failed to create memory directory: " + made.error());
  // Serialized before the existing file is examined or replaced, so a failure here leaves it
  // untouched and makes no copy.
  std::string text;
  try {
    text = serialize_project_json(meta);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize project.json: ") + e.what());
  }
  // The copy must succeed before the replacement goes ahead. The notice is sent once the copy
  // exists, so it stands even if the write below fails.
  if (state_of(path) == OnDisk::Unreadable) {
    auto copy = keep_unreadable_copy(path);
    if (!copy) return fail("Failed to write project.json: could not keep a copy of the unreadable file: " + copy.error());
    observability::log::warn("quorvel::memory", "[memory] project.json did not read as memory metadata; kept a copy before rewriting it",
              {{"copy", *copy}});
    send_notice("memory:metadata-unreadable", {{"file", "project.json"}, {"copy", ".quorvel/memory/" + *copy}});
  }
  if (Status written = util::atomic_write_text(path, text); !written)
    return fail("Failed to write project.json: " + written.error());
  return ok();
}

// The lock lasts until the write is done; otherwise two updates could read the same record and the
// later write would undo the earlier one. When `change` returns false, whatever it altered in
// `meta` is dropped.
Status update_project_json(const fs::path& repo, const std::function<bool(ProjectMemoryMeta&)>& change) {
  auto held = lock_project(repo);
  ProjectMemoryMeta meta = read_project_json(repo);
  if (!change(meta)) return ok();
  return write_project_json(repo, meta);
}

// A row that does not read gives none instead of an error, so callers such as the health report
// can pass over it and try another.
std::optional<ConsolidationSummary> read_summary(const nlohmann::json& row) {
  ConsolidationSummary s;
  if (!read_into(js::from_json(row), s)) return std::nullopt;
  return s;
}

// Converting to plain json sorts the keys, since that type keeps objects in a sorted map:
// entriesArchived comes first here, taskId in summary_to_json.
nlohmann::json summary_row(const ConsolidationSummary& s) { return nlohmann::json(summary_to_json(s)); }

nlohmann::ordered_json summary_to_json(const ConsolidationSummary& s) { return rec::write(s, kSummary); }
nlohmann::ordered_json failure_to_json(const ConsolidationFailure& f) { return to_json(f); }
nlohmann::ordered_json pending_edit_to_json(const PendingExternalEdit& e) { return to_json(e); }

}  // namespace quorvel::memory::meta
