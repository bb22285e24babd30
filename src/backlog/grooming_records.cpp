/*
 * Records each step of an item's grooming in its file. Every operation passes a small change to
 * one shared helper, which has the store read the item, apply the change and write it back. The
 * changes set the status without checking the previous one, so the order of calls is up to the
 * queue and the other callers.
 */
#include "backlog/grooming_records.hpp"

#include <fmt/format.h>

#include "backlog/rules.hpp"
#include "backlog/store.hpp"

namespace quorvel::backlog {

namespace {

// Reads the item, lets `change` alter it, rewrites the file; the item as written.
template <class Change>
Result<BacklogItem> rewrite(const std::filesystem::path& folder, std::string_view id, std::string_view failure_prefix,
                            Change&& change) {
  return rewrite_item_in_dir(folder, id, failure_prefix, [&](BacklogItem& item) -> Result<bool> {
    change(item);
    return true;
  });
}

std::string write_failure(std::string_view id) { return fmt::format("Failed to write backlog item {}", id); }

}  // namespace

Result<BacklogItem> complete_grooming_in_dir(const std::filesystem::path& folder, std::string_view id,
                                             const std::string& summary) {
  return rewrite(folder, id, write_failure(id), [&summary](BacklogItem& item) {
    // Read once, so that "groomedAt" and the event carry the same time.
    const std::string now = now_iso8601();
    item.grooming_status = "completed";
    item.grooming_error.reset();
    item.groomed_at = now;
    append_event(item, GroomingEvent{"grooming_completed", now, summary, std::nullopt});
  });
}

Result<BacklogItem> mark_grooming_failed_in_dir(const std::filesystem::path& folder, std::string_view id,
                                                const std::string& error) {
  return rewrite(folder, id, write_failure(id), [&error](BacklogItem& item) {
    item.grooming_status = "failed";
    item.grooming_error = error;
    append_event(item, GroomingEvent{"grooming_failed", now_iso8601(), std::nullopt, error});
  });
}

Result<BacklogItem> mark_grooming_running_in_dir(const std::filesystem::path& folder, std::string_view id) {
  return rewrite(folder, id, write_failure(id), [](BacklogItem& item) {
    item.grooming_status = "running";
    item.grooming_error.reset();
    // This event's time identifies the run: the queue notes it in the claim file and later
    // compares it with the latest "grooming_started" to tell whether a "running" item was lost
    // here.
    append_event(item, GroomingEvent{"grooming_started", now_iso8601(), std::nullopt, std::nullopt});
  });
}

Result<BacklogItem> mark_grooming_pending_in_dir(const std::filesystem::path& folder, std::string_view id,
                                                 PendingReason reason) {
  // The reason only selects the error prefix; the item changes the same way for both.
  const std::string prefix =
      reason == PendingReason::Regroom ? std::string("Failed to reset backlog item for re-groom") : write_failure(id);
  return rewrite(folder, id, prefix, [](BacklogItem& item) {
    item.grooming_status = "pending";
    // The events and "groomedAt" are left alone, so an item groomed before keeps that date while
    // it waits again.
    item.grooming_error.reset();
  });
}

}  // namespace quorvel::backlog
