#include "memory/meta.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "memory/events.hpp"
#include "memory/project_lock.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/time.hpp"


namespace quorvel::memory::meta {

namespace fs = std::filesystem;
namespace js = util::json_strict;

Status read_into(const js::Node& n, ConsolidationSummary& s) {
  return js::read_object(n, "struct ConsolidationSummary",
                     {
                         js::required_field("taskId", s.task_id),
                         js::required_field("timestamp", s.timestamp),
                         js::required_field("entriesCreated", s.entries_created),
                         js::required_field("entriesUpdated", s.entries_updated),
                         js::required_field("entriesArchived", s.entries_archived),
                     });
}

Status read_into(const js::Node& n, ConsolidationFailure& f) {
  return js::read_object(n, "struct ConsolidationFailure",
                     {
                         js::required_field("id", f.id),
                         js::required_field("taskId", f.task_id),
                         js::required_field("error", f.error),
                         js::required_field("timestamp", f.timestamp),
                         js::optional_field("retried", f.retried),
                         js::optional_field("dismissed", f.dismissed),
                     });
}

Status read_into(const js::Node& n, PendingExternalEdit& e) {
  return js::read_object(n, "struct PendingExternalEdit",
                     {
                         js::required_field("file", e.file),
                         js::required_field("detectedAt", e.detected_at),
                         js::optional_field("lastKnownHash", e.last_known_hash),
                         js::required_field("currentHash", e.current_hash),
                     });
}

Status read_into(const js::Node& n, MemoryMigrationRecord& m) {
  return js::read_object(n, "struct MemoryMigrationRecord",
                     {
                         js::required_field("completedAt", m.completed_at),
                         js::required_field("migratedCount", m.migrated_count),
                         js::required_field("backupDir", m.backup_dir),
                     });
}

Status read_into(const js::Node& n, ProjectMemoryMeta& m) {
  return js::read_object(n, "struct ProjectMemoryMeta",
                     {
                         js::optional_field("tasks_since_consolidation", m.tasks_since_consolidation),
                         js::optional_field("consolidation_history", m.consolidation_history),
                         js::optional_field("injection_log", m.injection_log),
                         js::optional_field("memory_migration", m.memory_migration),
                         js::optional_field("usage_sweep_cursor", m.usage_sweep_cursor),
                         js::optional_field("usage_sweep_cursor_count", m.usage_sweep_cursor_count),
                         js::optional_field("feedback_sweep_cursor", m.feedback_sweep_cursor),
                         js::optional_field("feedback_sweep_cursor_count", m.feedback_sweep_cursor_count),
                         js::optional_field("consolidation_failures", m.consolidation_failures),
                         js::optional_field("last_emit_hashes", m.last_emit_hashes),
                         js::optional_field("pending_external_edits", m.pending_external_edits),
                     });
}

namespace {

enum class OnDisk { Missing, Readable, Unreadable };

OnDisk state_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return OnDisk::Missing;
  auto text = util::read_text_file(path);
  return text && parse_project_json(*text) ? OnDisk::Readable : OnDisk::Unreadable;
}

// Keeps an unreadable file's bytes beside it before they are replaced; the copy's name, relative
// to the memory folder, or an error.
Result<std::string> keep_unreadable_copy(const fs::path& path) {
  auto bytes = util::read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  std::string stamp = util::format_seconds(util::now());
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  std::string name = "project.json.unreadable-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(path.parent_path() / name, ec); ++n)
    name = "project.json.unreadable-" + stamp + "-" + std::to_string(n);
  QV_TRY(util::atomic_write_text(path.parent_path() / name, *bytes));
  return name;
}

}  // namespace

fs::path project_json_path(const fs::path& repo) { return repo / ".quorvel" / "memory" / "project.json"; }

Result<ProjectMemoryMeta> parse_project_json(std::string_view text) { return js::parse_record<ProjectMemoryMeta>(text); }

ProjectMemoryMeta read_project_json(const fs::path& repo) {
  auto text = util::read_text_file(project_json_path(repo));
  if (!text) return {};
  auto meta = parse_project_json(*text);
  return meta ? std::move(*meta) : ProjectMemoryMeta{};
}

std::string serialize_project_json(const ProjectMemoryMeta& m) {
  nlohmann::ordered_json j;
  j["tasks_since_consolidation"] = m.tasks_since_consolidation;
  j["consolidation_history"] = nlohmann::ordered_json::array();
  for (const auto& row : m.consolidation_history) j["consolidation_history"].push_back(nlohmann::ordered_json(row));
  if (!m.injection_log.empty()) {
    j["injection_log"] = nlohmann::ordered_json::array();
    for (const auto& row : m.injection_log) j["injection_log"].push_back(nlohmann::ordered_json(row));
  }
  if (m.memory_migration)
    j["memory_migration"] = {{"completedAt", m.memory_migration->completed_at},
                             {"migratedCount", m.memory_migration->migrated_count},
                             {"backupDir", m.memory_migration->backup_dir}};
  if (m.usage_sweep_cursor) j["usage_sweep_cursor"] = *m.usage_sweep_cursor;
  if (m.usage_sweep_cursor_count) j["usage_sweep_cursor_count"] = *m.usage_sweep_cursor_count;
  if (m.feedback_sweep_cursor) j["feedback_sweep_cursor"] = *m.feedback_sweep_cursor;
  if (m.feedback_sweep_cursor_count) j["feedback_sweep_cursor_count"] = *m.feedback_sweep_cursor_count;
  if (m.consolidation_failures) {
    j["consolidation_failures"] = nlohmann::ordered_json::array();
    for (const auto& f : *m.consolidation_failures) j["consolidation_failures"].push_back(failure_to_json(f));
  }
  if (m.last_emit_hashes) {
    j["last_emit_hashes"] = nlohmann::ordered_json::object();
    for (const auto& [file, hash] : *m.last_emit_hashes) j["last_emit_hashes"][file] = hash;
  }
  if (m.pending_external_edits) {
    j["pending_external_edits"] = nlohmann::ordered_json::array();
    for (const auto& e : *m.pending_external_edits) j["pending_external_edits"].push_back(pending_edit_to_json(e));
  }
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_project_json(const fs::path& repo, const ProjectMemoryMeta& meta) {
  const fs::path path = project_json_path(repo);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("Failed to create memory directory: " + util::os_error(ec));
  std::string text;
  try {
    text = serialize_project_json(meta);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize project.json: ") + e.what());
  }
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

Status update_project_json(const fs::path& repo, const std::function<bool(ProjectMemoryMeta&)>& change) {
  auto held = lock_project(repo);
  ProjectMemoryMeta meta = read_project_json(repo);
  if (!change(meta)) return ok();
  return write_project_json(repo, meta);
}

std::optional<ConsolidationSummary> read_summary(const nlohmann::json& row) {
  ConsolidationSummary s;
  if (!read_into(js::from_json(row), s)) return std::nullopt;
  return s;
}

nlohmann::json summary_row(const ConsolidationSummary& s) {
  return {{"entriesArchived", s.entries_archived}, {"entriesCreated", s.entries_created},
          {"entriesUpdated", s.entries_updated},   {"taskId", s.task_id},
          {"timestamp", s.timestamp}};
}

nlohmann::ordered_json summary_to_json(const ConsolidationSummary& s) {
  return {{"taskId", s.task_id},
          {"timestamp", s.timestamp},
          {"entriesCreated", s.entries_created},
          {"entriesUpdated", s.entries_updated},
          {"entriesArchived", s.entries_archived}};
}

nlohmann::ordered_json failure_to_json(const ConsolidationFailure& f) {
  return {{"id", f.id},           {"taskId", f.task_id}, {"error", f.error},
          {"timestamp", f.timestamp}, {"retried", f.retried}, {"dismissed", f.dismissed}};
}

nlohmann::ordered_json pending_edit_to_json(const PendingExternalEdit& e) {
  nlohmann::ordered_json j;
  j["file"] = e.file;
  j["detectedAt"] = e.detected_at;
  if (e.last_known_hash) j["lastKnownHash"] = *e.last_known_hash;
  j["currentHash"] = e.current_hash;
  return j;
}

}  // namespace quorvel::memory::meta
