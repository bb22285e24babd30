/*
 * Keeps a project's memory entries in entries.jsonl, one JSON object per line, and renders the
 * Markdown memory files from them. Entry changes run through mutate: take the project lock, read
 * the store, edit the entries in memory, persist store and files, then send an event once the lock
 * is free. Feedback and usage counts take a shorter path that rewrites entries.jsonl alone. Lines
 * that do not parse are carried along with their position and written back, so a rewrite does not
 * lose them. The hashes recorded after each render let finish_interrupted_render tell its own
 * stale output from a file edited by someone else.
 */
#include "memory/store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "observability/log.hpp"
#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/external_edit.hpp"
#include "memory/meta.hpp"
#include "memory/project_lock.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/time.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::memory::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "quorvel::memory";

// Calls `line(number, text)` for each line of `text` split at line feeds (a carriage return
// before one is dropped), numbered from 1.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  std::size_t number = 0;
  // A final line feed does not start another line: "a\nb\n" calls back for 1 "a" and 2 "b" only.
  // Blank lines in between are still passed on and numbered.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
    line(++number, current);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

MutationOutcome outcome(const MemoryEntry& entry, std::string_view file) { return {entry, std::string(file)}; }

// The first entry with the id and its rendered file. Errors: "Memory entry not found: {}",
// "Unknown memory category: {}".
Result<std::pair<MemoryEntry*, std::string_view>> find_with_file(std::vector<MemoryEntry>& entries, std::string_view id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const MemoryEntry& e) { return e.id == id; });
  if (it == entries.end()) return fail("Memory entry not found: " + std::string(id));
  auto file = category_to_file(it->category);
  if (!file) return fail("Unknown memory category: " + it->category);
  // The pointer leads into the caller's vector, so it holds only until that vector grows.
  return std::pair{&*it, *file};
}

// Reads the store under the project lock, lets `change` edit it and persists it when `change`
// succeeds; the event goes out after the lock is released.
template <class Change>
Result<MutationOutcome> mutate(const EventSink& app, const fs::path& repo, std::string_view action, Change&& change) {
  // The lambda exists to bound the lock: held is released when it returns, before the event below
  // is sent. The read has to come after the lock, or a change made by another window in between
  // would be overwritten.
  Result<MutationOutcome> done = [&]() -> Result<MutationOutcome> {
    auto held = lock_project(repo);
    QV_TRY_ASSIGN(StoreContents contents, read_store(repo));
    QV_TRY_ASSIGN(MutationOutcome result, change(contents.entries));
    QV_TRY(persist(repo, contents));
    return result;
  }();
  if (done) emit_changed(app, action, done->entry.id, done->file);
  return done;
}

MemoryEntry new_entry(std::string category, float importance, std::string_view summary, std::string_view content,
                      std::string_view source_task_id, const std::string& now) {
  // The time comes from the caller so that supersede can stamp the old entry and its successor
  // with the same value.
  MemoryEntry e;
  e.id = util::new_ulid();
  e.category = std::move(category);
  e.summary = util::trim_copy(summary);
  e.content = util::trim_copy(content);
  e.importance = clamp_importance(importance);
  e.source_task_id = std::string(source_task_id);
  e.created_at = now;
  e.updated_at = now;
  return e;
}

}  // namespace

fs::path memory_dir(const fs::path& repo) { return repo / ".quorvel" / "memory"; }

fs::path entries_path(const fs::path& repo) { return memory_dir(repo) / "entries.jsonl"; }

std::string now_iso() { return util::format_seconds(util::now()); }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Compares against the room left, since a + b could wrap first. With a at 4294967290 the room is
  // 5, so adding 10 gives the maximum, 4294967295, rather than 4.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

Result<StoreContents> read_store(const fs::path& repo) {
  StoreContents contents;
  const fs::path path = entries_path(repo);
  std::error_code ec;
  // A project without the file has an empty store, which is not an error.
  if (!fs::exists(path, ec)) return contents;
  // Bytes, not text: the file travels through git, and one line that is not UTF-8 (whoever wrote
  // it) is set aside like any other line that does not read, not the end of the whole store.
  auto text = util::read_file_bytes(path);
  if (!text) return fail("Failed to read entries.jsonl: " + text.error());
  // One check over the whole file spares the check per line in the usual case; only when it fails
  // is each line tested to find the bad ones.
  const bool all_utf8 = util::is_valid_utf8(*text);
  // An upper bound on the entries: one per line feed, plus a last line that may lack one.
  contents.entries.reserve(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1);
  for_each_line(*text, [&](std::size_t number, std::string_view line) {
    auto keep = [&](const std::string& error) {
      observability::log::warn(kLogTarget, "[memory] skipping unparseable entries.jsonl line",
                {{"line", number}, {"error", error}});
      // The position is the number of entries read so far, meaning the line stands before the
      // entry with that index. For the lines A, broken, B the broken one gets position 1.
      contents.unreadable.push_back({std::string(line), contents.entries.size()});
    };
    if (!all_utf8 && !util::is_valid_utf8(line)) return keep("stream did not contain valid UTF-8");
    // Blank lines are neither entries nor kept text, so the next rewrite drops them.
    if (util::trim(line).empty()) return;
    auto entry = parse_entry(util::trim(line));
    if (!entry) return keep(entry.error());
    contents.entries.push_back(std::move(*entry));
  });
  return contents;
}

Status write_store(const fs::path& repo, const StoreContents& contents) {
  if (Status made = util::create_dirs_below(repo / ".quorvel", memory_dir(repo)); !made)
    return fail("Failed to create memory directory: " + made.error());
  std::string text;
  std::size_t size = 0;
  // Only an estimate to save reallocations; the string still grows if the entries need more.
  for (const MemoryEntry& e : contents.entries)
    size += 320 + e.id.size() + e.category.size() + e.summary.size() + e.content.size() + e.source_task_id.size();
  text.reserve(size);
  auto kept = contents.unreadable.begin();
  // Merges two ordered lists, relying on read_store having stored the positions in ascending
  // order. The loop runs one step past the last entry to flush what remains, even lines whose
  // position now lies beyond a shortened list: with two entries left, a line at position 5 is
  // written after the second. A line at position 1 is written at i = 1, between the first entry
  // and the second.
  for (std::size_t i = 0; i <= contents.entries.size(); ++i) {
    for (; kept != contents.unreadable.end() && (kept->position <= i || i == contents.entries.size()); ++kept) {
      text += kept->text;
      text += '\n';
    }
    if (i == contents.entries.size()) break;
    append_entry_json(text, contents.entries[i]);
    text += '\n';
  }
  auto written = util::atomic_write(entries_path(repo), text);
  if (!written) {
    // The stage tells whether the new content could not be written at all or was written but could
    // not replace the old file.
    if (written.error().stage == util::AtomicWriteStage::Rename)
      return fail("Failed to atomically rename entries.jsonl: " + written.error().cause);
    return fail("Failed to write entries.jsonl.tmp: " + written.error().cause);
  }
  return ok();
}

Result<std::vector<MemoryEntry>> read_all_raw(const fs::path& repo) {
  // Unreadable lines are dropped from this result, so a caller that wants to write entries back
  // needs write_all_atomic, which fetches those lines again.
  QV_TRY_ASSIGN(StoreContents contents, read_store(repo));
  return std::move(contents.entries);
}

Status write_all_atomic(const fs::path& repo, const std::vector<MemoryEntry>& entries) {
  auto held = lock_project(repo);
  // Read again only for the unreadable lines; their old positions are kept although the entries
  // around them may have changed. The Markdown files are not rendered here.
  QV_TRY_ASSIGN(StoreContents contents, read_store(repo));
  contents.entries = entries;
  return write_store(repo, contents);
}

namespace {

// Replaced whole, so the outside-edit detector never hashes a half-written file; noted for the
// hash record once written.
Status write_rendered(const fs::path& repo, const std::string& file, std::string text,
                      std::vector<std::pair<std::string, std::string>>& written) {
  if (Status w = util::atomic_write_text(memory_dir(repo) / file, text); !w)
    return fail("Failed to regenerate " + file + ": " + w.error());
  written.emplace_back(file, std::move(text));
  return ok();
}

}  // namespace

Status persist(const fs::path& repo, const StoreContents& contents) {
  // The store goes first because the Markdown files derive from it: if rendering then stops
  // halfway, they can be rebuilt from entries.jsonl. No lock is taken here; mutate already holds
  // it.
  QV_TRY(write_store(repo, contents));
  // All five are rendered before any is written, whichever category changed.
  std::vector<std::pair<std::string, std::string>> rendered;
  for (const MemoryFileInfo& f : kMemoryFiles)
    rendered.emplace_back(f.file, emitter::render_file(contents.entries, f.file));
  std::vector<std::pair<std::string, std::string>> written;
  Status result = ok();
  for (auto& [file, text] : rendered) {
    // A change touches one or two files; the others already hold exactly this text.
    const fs::path path = memory_dir(repo) / file;
    auto current = util::read_file_bytes(path);
    if (current && *current == text) {
      // An unchanged file is still listed, so its hash is recorded again even if an earlier run
      // wrote the file but never got to record it.
      written.emplace_back(file, std::move(text));
      continue;
    }
    result = write_rendered(repo, file, std::move(text), written);
    // Leaves the loop rather than the function, so the files already replaced still get their
    // hashes recorded below. Without that they would look like edits made from outside.
    if (!result) break;
  }
  external_edit::record_emit_hashes(repo, written);
  return result;
}

// Re-renders files left stale when the store was written but rendering did not finish. A file is
// replaced only if its bytes still match the hash recorded at its last render, which shows nobody
// has edited it since.
Status finish_interrupted_render(const fs::path& repo) {
  std::error_code ec;
  // Without a store there is nothing to render from, and the lock is not needed to find that out.
  if (!fs::exists(entries_path(repo), ec)) return ok();
  auto held = lock_project(repo);
  QV_TRY_ASSIGN(const StoreContents contents, read_store(repo));
  const auto hashes = meta::read_project_json(repo).last_emit_hashes.value_or(std::map<std::string, std::string>{});
  std::vector<std::pair<std::string, std::string>> written;
  Status result = ok();
  for (const MemoryFileInfo& f : kMemoryFiles) {
    const std::string file(f.file);
    const auto recorded = hashes.find(file);
    // With no recorded hash, an edit could not be told from old output, so the file is left as it
    // is.
    if (recorded == hashes.end()) continue;
    const fs::path path = memory_dir(repo) / file;
    auto current = util::read_file_bytes(path);
    // A missing or unreadable file, or one whose hash differs, is also left alone; rendering over
    // it could destroy an outside edit.
    if (!current || external_edit::compute_hash(*current) != recorded->second) continue;
    std::string text = emitter::render_file(contents.entries, file);
    if (text == *current) continue;
    result = write_rendered(repo, file, std::move(text), written);
    if (!result) break;
  }
  external_edit::record_emit_hashes(repo, written);
  return result;
}

Result<MutationOutcome> insert(const EventSink& app, const fs::path& repo, std::string_view category, float importance,
                               std::string_view summary, std::string_view content, std::string_view source_task_id) {
  // An unknown category is refused before the lock is taken or the store read.
  auto file = category_to_file(category);
  if (!file) return fail("Unknown memory category: " + std::string(category));
  MemoryEntry entry = new_entry(std::string(category), importance, summary, content, source_task_id, now_iso());
  return mutate(app, repo, "insert", [&](std::vector<MemoryEntry>& entries) -> Result<MutationOutcome> {
    entries.push_back(entry);
    return outcome(entry, *file);
  });
}

Result<MutationOutcome> update(const EventSink& app, const fs::path& repo, std::string_view id,
                               std::optional<float> importance, std::optional<std::string_view> summary,
                               std::optional<std::string_view> content) {
  // An absent argument leaves its field as it was, but updated_at moves in every case. The
  // category cannot change here, so the entry stays in the same rendered file. An archived entry
  // can be updated and remains archived.
  return mutate(app, repo, "update", [&](std::vector<MemoryEntry>& entries) -> Result<MutationOutcome> {
    QV_TRY_ASSIGN(auto found, find_with_file(entries, id));
    MemoryEntry& e = *found.first;
    if (summary) e.summary = util::trim_copy(*summary);
    if (content) e.content = util::trim_copy(*content);
    if (importance) e.importance = clamp_importance(*importance);
    e.updated_at = now_iso();
    return outcome(e, found.second);
  });
}

Result<MutationOutcome> archive(const EventSink& app, const fs::path& repo, std::string_view id) {
  return mutate(app, repo, "archive", [&](std::vector<MemoryEntry>& entries) -> Result<MutationOutcome> {
    QV_TRY_ASSIGN(auto found, find_with_file(entries, id));
    // The entry stays in the store with its flag set. Archiving it again is no error and just
    // renews updated_at.
    found.first->archived = true;
    found.first->updated_at = now_iso();
    return outcome(*found.first, found.second);
  });
}

Result<MutationOutcome> supersede(const EventSink& app, const fs::path& repo, std::string_view old_id, float importance,
                                  std::string_view summary, std::string_view content, std::string_view source_task_id) {
  return mutate(app, repo, "supersede", [&](std::vector<MemoryEntry>& entries) -> Result<MutationOutcome> {
    QV_TRY_ASSIGN(auto found, find_with_file(entries, old_id));
    const std::string now = now_iso();
    // The successor inherits the category and so lands in the same file. Both halves of the link,
    // supersedes and superseded_by, are saved in one write, so no reader sees one without the
    // other.
    MemoryEntry successor = new_entry(found.first->category, importance, summary, content, source_task_id, now);
    successor.supersedes = std::string(old_id);
    found.first->archived = true;
    found.first->superseded_by = successor.id;
    found.first->updated_at = now;
    const std::string_view file = found.second;
    entries.push_back(successor);  // invalidates found.first
    return outcome(successor, file);
  });
}

Result<std::vector<MemoryEntryView>> list_all(const fs::path& repo, bool include_archived) {
  QV_TRY_ASSIGN(std::vector<MemoryEntry> entries, read_all_raw(repo));
  std::vector<MemoryEntryView> views;
  for (MemoryEntry& e : entries) {
    if (e.archived && !include_archived) continue;
    const CategoryInfo* category = find_category(e.category);
    // An entry whose category is unknown has no file or label to show, so it is left out of the
    // listing, though it remains in the store.
    if (!category) continue;
    views.push_back({std::move(e), std::string(category->file), std::string(category->label)});
  }
  // Highest importance first, then newest. created_at is compared as text, and entries equal in
  // both keep their store order.
  std::stable_sort(views.begin(), views.end(), [](const MemoryEntryView& a, const MemoryEntryView& b) {
    if (a.entry.importance != b.entry.importance) return a.entry.importance > b.entry.importance;
    return a.entry.created_at > b.entry.created_at;
  });
  return views;
}

nlohmann::ordered_json view_to_json(const MemoryEntryView& view) {
  nlohmann::ordered_json j = entry_to_json(view.entry);
  j["file"] = view.file;
  j["categoryLabel"] = view.category_label;
  return j;
}

void emit_changed(const EventSink& app, std::string_view action, std::string_view id, std::string_view file) {
  // An empty sink means nobody is listening, and the change stands without an event.
  if (!app) return;
  app("memory:entries-changed", {{"action", action}, {"id", id}, {"file", file}});
}

namespace {

// Applies `add` to every entry whose id is in `table`; rewrites the file only when one matched.
template <class Table, class Add>
Status apply_counts(const fs::path& repo, const Table& table, Add&& add) {
  // Nothing to count, so neither the lock nor the file is touched.
  if (table.empty()) return ok();
  auto held = lock_project(repo);
  QV_TRY_ASSIGN(StoreContents contents, read_store(repo));
  bool matched = false;
  // Goes through all entries rather than stopping at the first match, so duplicates of an id each
  // receive the counts.
  for (MemoryEntry& e : contents.entries) {
    auto row = table.find(e.id);
    if (row == table.end()) continue;
    add(e, row->second);
    matched = true;
  }
  // Writes the store alone: no Markdown file is rendered and no event is sent for counts.
  return matched ? write_store(repo, contents) : ok();
}

}  // namespace

Status apply_feedback_updates(const fs::path& repo, const FeedbackTable& table) {
  return apply_counts(repo, table, [](MemoryEntry& e, const FeedbackCounts& c) {
    e.helpful_count = saturating_add(e.helpful_count, c.helpful);
    e.noise_count = saturating_add(e.noise_count, c.noise);
    e.misleading_count = saturating_add(e.misleading_count, c.misleading);
  });
}

Status apply_usage_updates(const fs::path& repo, const UsageTable& table) {
  return apply_counts(repo, table, [](MemoryEntry& e, const UsageCount& c) {
    e.use_count = saturating_add(e.use_count, c.count);
    // Moves only forward, so a batch that arrives late with an older time adds its count but
    // leaves the newer last_used_at in place.
    if (!e.last_used_at || *e.last_used_at < c.latest) e.last_used_at = c.latest;
  });
}

}  // namespace quorvel::memory::store
