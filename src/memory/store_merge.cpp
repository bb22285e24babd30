/*
 * Merges the committed memory store three ways, from text to text. The entry file is split into
 * keyed lines, and one rule, choose, settles both entry lines and metadata keys by comparing base,
 * ours and theirs. Merged entries come first, the rendered files are built from them, and the
 * metadata comes last because it records the hashes of those renderings. The first conflict or
 * parse failure ends the merge with an error instead of a partial result.
 */
#include "memory/store_merge.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/entry.hpp"
#include "memory/external_edit.hpp"
#include "memory/meta.hpp"
#include "util/utf8.hpp"

namespace quorvel::memory::store_merge {

namespace {

using Json = nlohmann::ordered_json;

// The lines of one side in file order, each under its key: the entry's id, or for a line that
// does not read as an entry the line itself.
struct Lines {
  std::vector<std::string> order;
  std::map<std::string, std::string> by_key;
};

// Blank lines are dropped and a trailing carriage return is cut, so CRLF and LF copies of a file
// compare equal. An absent file gives no lines.
Lines split(const std::optional<std::string>& text) {
  Lines out;
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!util::trim(line).empty()) {
      auto entry = store::parse_entry(util::trim(line));
      std::string key = entry ? "id:" + entry->id : "line:" + std::string(line);
      // The first line under a key wins; a later one with the same id is dropped.
      if (out.by_key.emplace(key, std::string(line)).second) out.order.push_back(std::move(key));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

const std::string* find(const Lines& lines, const std::string& key) {
  auto it = lines.by_key.find(key);
  return it == lines.by_key.end() ? nullptr : &it->second;
}

// The three-way choice for one key (absent = nullptr): the side that changed it, or a conflict.
template <class T>
Result<const T*> choose(const T* base, const T* ours, const T* theirs, const std::string& what) {
  // Two absent values count as equal, so a removal is a change too. With base A, ours A and theirs
  // absent, the result is nullptr and the key goes; with base A, ours B and theirs absent, it is a
  // conflict.
  auto same = [](const T* a, const T* b) { return a == b || (a && b && *a == *b); };
  if (same(ours, theirs) || same(theirs, base)) return ours;
  if (same(ours, base)) return theirs;
  return fail(what + " changed on both sides");
}

Result<std::string> merge_entries(const MemoryFiles& base, const MemoryFiles& ours, const MemoryFiles& theirs) {
  const Lines b = split(base.entries), o = split(ours.entries), t = split(theirs.entries);
  std::vector<std::string> keys = o.order;
  for (const auto& key : t.order)
    if (!o.by_key.contains(key)) keys.push_back(key);
  for (const auto& key : b.order)  // removed on one side: decided below with the rest
    if (!o.by_key.contains(key) && !t.by_key.contains(key)) keys.push_back(key);
  std::string text;
  for (const auto& key : keys) {
    // Entries are compared as line text, so respelling one counts as changing it. An unreadable
    // line is its own key and can only be present or absent, which choose settles without a
    // conflict.
    const std::string what = key.starts_with("id:") ? "memory entry " + key.substr(3) : "memory line";
    QV_TRY_ASSIGN(const std::string* line, choose(find(b, key), find(o, key), find(t, key), what));
    if (!line) continue;
    text += *line;
    text += '\n';
  }
  return text;
}

// An absent file acts as an empty object. The false argument turns a parse failure into a
// discarded value instead of an exception.
Result<Json> parse_object(const std::optional<std::string>& text) {
  if (!text) return Json::object();
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("project.json does not parse");
  return value;
}

const Json* member(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Works one level deep: a nested value is compared and taken whole, so the two sides changing
// different members inside it is a conflict.
Result<Json> merge_objects(const Json& b, const Json& o, const Json& t, const std::string& where) {
  Json merged = Json::object();
  std::vector<std::string> keys;
  for (const auto* side : {&o, &t, &b})
    for (auto it = side->begin(); it != side->end(); ++it)
      if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) keys.push_back(it.key());
  for (const auto& key : keys) {
    QV_TRY_ASSIGN(const Json* value, choose(member(b, key), member(o, key), member(t, key), where + " key " + key));
    if (value) merged[key] = *value;
  }
  return merged;
}

constexpr const char* kHashesKey = "last_emit_hashes";

Result<std::optional<std::string>> merge_project_json(const MemoryFiles& base, const MemoryFiles& ours,
                                                      const MemoryFiles& theirs,
                                                      const std::vector<std::pair<std::string, std::string>>& rendered) {
  if (!base.project_json && !ours.project_json && !theirs.project_json) return std::optional<std::string>{};
  QV_TRY_ASSIGN(Json b, parse_object(base.project_json));
  QV_TRY_ASSIGN(Json o, parse_object(ours.project_json));
  QV_TRY_ASSIGN(Json t, parse_object(theirs.project_json));
  // The rendered files' hashes are set below from their new text: they take no part here, but
  // hashes of other files merge like everything else.
  auto hashes_of = [](Json& side) {
    // Taken out of the object before the main merge, which would otherwise compare the whole hash
    // table as one value and conflict once both sides had rendered differently. A value that is
    // not an object counts as no hashes.
    Json hashes = side.contains(kHashesKey) && side[kHashesKey].is_object() ? side[kHashesKey] : Json::object();
    side.erase(kHashesKey);
    for (const auto& f : kMemoryFiles) hashes.erase(std::string(f.file));
    return hashes;
  };
  const Json bh = hashes_of(b), oh = hashes_of(o), th = hashes_of(t);
  QV_TRY_ASSIGN(Json merged, merge_objects(b, o, t, "project.json"));
  QV_TRY_ASSIGN(Json hashes, merge_objects(bh, oh, th, "project.json hash"));
  // A file whose hash differs from the recorded one is taken as edited outside the program, so
  // these must come from exactly the text returned in rendered.
  for (const auto& [file, text] : rendered) hashes[file] = external_edit::compute_hash(text);
  merged[kHashesKey] = std::move(hashes);
  // Written as the store writes it.
  auto meta = meta::parse_project_json(merged.dump());
  if (!meta) return fail("project.json does not parse: " + meta.error());
  return std::optional<std::string>(meta::serialize_project_json(*meta));
}

}  // namespace

Result<MergedMemory> merge_memory(const MemoryFiles& base, const MemoryFiles& ours, const MemoryFiles& theirs) {
  MergedMemory out;
  QV_TRY_ASSIGN(out.entries, merge_entries(base, ours, theirs));
  std::vector<store::MemoryEntry> entries;
  const Lines merged = split(out.entries);
  // Unreadable lines stay in out.entries but give nothing to render.
  for (const auto& key : merged.order)
    if (key.starts_with("id:"))
      if (auto entry = store::parse_entry(util::trim(merged.by_key.at(key)))) entries.push_back(std::move(*entry));
  for (const auto& f : kMemoryFiles) out.rendered.emplace_back(std::string(f.file), emitter::render_file(entries, f.file));
  QV_TRY_ASSIGN(out.project_json, merge_project_json(base, ours, theirs, out.rendered));
  return out;
}

}  // namespace quorvel::memory::store_merge
