// The agents' memory tools: remembering (insert, update, supersede or archive one entry), rating
// the entries a prompt carried, and the consolidation agent's report that it has finished. The
// first two hold the application's memory-store lock, which the page's memory edits take too, so
// an agent's change and the builder's never interleave.

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/handlers.hpp"
#include "memory/app_bridge.hpp"
#include "memory/consolidation.hpp"
#include "memory/feedback.hpp"
#include "memory/remember.hpp"
#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace {

namespace fs = std::filesystem;

constexpr float kDefaultImportance = 0.5f;

// A JSON number, or text that reads whole as a decimal number (exponents, "inf" and "nan"
// included); 0.5 otherwise. The store clamps what it keeps.
float importance_arg(const nlohmann::json& args) {
  if (!args.is_object()) return kDefaultImportance;
  const auto it = args.find("importance");
  if (it == args.end()) return kDefaultImportance;
  // Integers count as numbers too, so 1 is taken as 1.0. No range check is made here.
  if (it->is_number()) return static_cast<float>(it->get<double>());
  if (!it->is_string()) return kDefaultImportance;
  std::string_view text = util::trim(it->get_ref<const std::string&>());
  // from_chars does not accept a leading plus sign, so "+0.7" would otherwise fall back to the
  // default.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must have been consumed. "high" stops at its start and "0.7x" after the 7, so
  // both give 0.5. This test precedes the range test, so an out-of-range number followed by other
  // text also gives the default.
  if (text.empty() || end != text.data() + text.size()) return kDefaultImportance;
  // from_chars leaves value untouched when the result is out of range, so the sign has to be read
  // from the text: "-1e999" becomes negative infinity.
  if (ec == std::errc::result_out_of_range) return text.starts_with('-') ? -HUGE_VALF : HUGE_VALF;
  if (ec != std::errc()) return kDefaultImportance;
  return static_cast<float>(value);
}

// An id option: present only as text that is not blank, trimmed.
std::optional<std::string> id_arg(const nlohmann::json& args, std::string_view key) {
  auto text = opt_str_arg(args, key);
  if (!text) return std::nullopt;
  // A blank id must become an absent one, or an agent that sends "" for the options it does not
  // use would seem to have chosen several of them at once.
  std::string trimmed = util::trim_copy(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Clamps an agent's count into the unsigned 32-bit field of the history row: -3 becomes 0 and
// 5000000000 becomes 4294967295. A plain cast would wrap the latter to 705032704.
std::uint32_t stored_count(std::int64_t n) {
  if (n <= 0) return 0;
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

}  // namespace

ToolOutcome handle_remember(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  memory::remember::RememberRequest request{
      .task_id = std::string(task_id),
      .importance = importance_arg(args),
      .update_id = id_arg(args, "update_id"),
      .supersedes = id_arg(args, "supersedes"),
      .archive_id = id_arg(args, "archive_id"),
      .content = opt_str_arg(args, "content"),
      .category = opt_str_arg(args, "category"),
  };
  // The request is checked before the repository is looked up or the store lock taken, so a
  // conflicting one is turned away without holding up other users of the store.
  QV_TRY(memory::remember::check_exclusive(request));
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  // The whole change runs inside this callback, under the store lock. Work that reads or writes
  // the store belongs in here and not after it.
  QV_TRY_ASSIGN(std::string reply, memory::with_memory_store(state.memory_store_mutex, [&] {
                  return memory::remember::apply(memory::posted_sink(call.app()), repo, request);
                }));
  return text_content(std::move(reply));
}

ToolOutcome handle_memory_feedback(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view stage, str_arg(args, "stage"));
  // The stage is checked ahead of the items, so an unknown stage is refused even when there is
  // nothing to rate.
  QV_TRY(memory::feedback::check_stage(stage));
  const auto items = args.find("items");
  // Nothing to rate counts as success: a missing, empty or non-array value is answered with a
  // count of 0, without fetching the repository or taking the lock.
  if (items == args.end() || !items->is_array() || items->empty()) return text_content("Recorded 0 feedback items");
  std::vector<memory::feedback::FeedbackItem> rated;
  rated.reserve(items->size());
  // An item without an id or an outcome is still passed on, with that field empty; rate_entries
  // gets one entry for each item sent and decides what to do with it.
  for (const nlohmann::json& item : *items) rated.push_back({opt_str_arg(item, "entry_id"), opt_str_arg(item, "outcome")});
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  QV_TRY_ASSIGN(std::string reply, memory::with_memory_store(state.memory_store_mutex, [&] {
                  return memory::feedback::rate_entries(repo, task_id, stage, rated);
                }));
  return text_content(std::move(reply));
}

ToolOutcome handle_consolidation_complete(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  // The counts are the agent's own report and are not compared with the store; a missing one is
  // taken as 0.
  const std::int64_t created = opt_int_arg(args, "memories_created").value_or(0);
  const std::int64_t updated = opt_int_arg(args, "memories_updated").value_or(0);
  const std::int64_t archived = opt_int_arg(args, "memories_archived").value_or(0);
  state::AppState& state = call.state();
  QV_TRY_ASSIGN(const fs::path dir, get_task_dir(state, task_id));
  QV_TRY_ASSIGN(tasks::StateJson record, tasks::read_state_json(dir));
  // One timestamp serves both the task record and the history row, so the two can be matched.
  const std::string now = util::format_auto_fraction(util::now(), "+00:00");
  record.consolidated_at = now;
  // This write must succeed for the call to go on. If it fails, no history row is added and the
  // frontend is not told.
  QV_TRY(tasks::write_state_json(dir, record));

  // The task is consolidated now; the history row is a record of it that may be lost.
  if (auto repo = state.get_repo_path()) {
    // Only the row holds clamped counts; the event and the reply below give the numbers as
    // reported, so -3 shows there as -3.
    const memory::meta::ConsolidationSummary row{std::string(task_id), now, stored_count(created),
                                                 stored_count(updated), stored_count(archived)};
    if (Status appended = memory::consolidation::append_history(*repo, row); !appended)
      observability::log::warn("quorvel::memory", "[memory] failed to append consolidation history row",
                               {{"error", appended.error()}});
  }
  emit_to_frontend(call.app(), "memory:consolidated",
                   {{"memoriesArchived", archived}, {"memoriesCreated", created}, {"memoriesUpdated", updated},
                    {"taskId", task_id}});
  return text_content(fmt::format("Consolidation complete for {}: {} created, {} updated, {} archived.", task_id,
                                  created, updated, archived));
}

}  // namespace quorvel::mcp::tools
