/*
 * Each append rewrites the whole log: read the entries, add one, trim the oldest and replace the
 * file. Nothing locks the file between the read and the write, so appends to one log must come one
 * at a time.
 */
#include "sync/event_log.hpp"

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::sync::event_log {

namespace fs = std::filesystem;
namespace js = util::json_strict;

std::vector<state::SyncOutcome> read_log(const fs::path& quorvel_dir) {
  auto text = util::read_text_file(quorvel_dir / "sync-log.json");
  if (!text) return {};
  auto doc = js::parse(*text);
  if (!doc || doc->kind != js::Node::Kind::Object) return {};
  const js::Node* entries = doc->find("entries");
  if (!entries || entries->kind != js::Node::Kind::Array) return {};
  std::vector<state::SyncOutcome> out;
  out.reserve(entries->items.size());
  for (const js::Node& item : entries->items) {
    auto outcome = state::read_outcome(item);
    // One bad entry discards the whole list, so a caller gets a complete log or an empty one; an
    // append then starts afresh with its own entry.
    if (!outcome) return {};
    out.push_back(std::move(*outcome));
  }
  return out;
}

Status write_log(const fs::path& quorvel_dir, const std::vector<state::SyncOutcome>& entries) {
  std::string text;
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) list.push_back(state::to_json(e));
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["entries"] = std::move(list);
    // Outcomes can carry git or hook output that is not valid UTF-8; `replace` substitutes those
    // bytes where the default handler would throw.
    text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(std::string("failed to serialise sync log: ") + e.what());
  }
  if (Status made = util::create_dirs_below(quorvel_dir, quorvel_dir); !made)
    return fail("failed to create sync-log parent: " + made.error());
  util::AtomicWriteOptions options;
  options.temp_name = "sync-log.json.tmp";
  options.keep_temp_on_rename_failure = true;
  auto written = util::atomic_write(quorvel_dir / "sync-log.json", text, options);
  if (!written) {
    const bool rename = written.error().stage == util::AtomicWriteStage::Rename;
    return fail(std::string(rename ? "failed to rename sync-log: " : "failed to write sync-log tmp: ") +
                written.error().cause);
  }
  return ok();
}

Status append_outcome(const fs::path& quorvel_dir, const state::SyncOutcome& outcome) {
  auto entries = read_log(quorvel_dir);
  entries.push_back(outcome);
  // With 50 stored entries the list grows to 51 and the first is erased. The size check must come
  // first: with fewer than 50, `end() - kMaxEntries` would point before the beginning.
  if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
  return write_log(quorvel_dir, entries);
}

}  // namespace quorvel::sync::event_log
