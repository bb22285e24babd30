/*
 * Finds rendered memory files that were changed by hand, and settles each such edit.
 * detect_pending compares the files with the hashes kept in the project metadata and records the
 * differing ones as pending. resolve_pending then either renders the file again from the store or
 * takes the file's entries into the store and renders from that. Both ways end in emit_file, which
 * records the new hash, and only after that is the pending record removed.
 */
#include "memory/external_edit.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "observability/log.hpp"
#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/migrator.hpp"
#include "memory/project_lock.hpp"
#include "memory/store.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"

namespace quorvel::memory::external_edit {

namespace fs = std::filesystem;

std::optional<ExternalEditAction> parse_action(std::string_view text) {
  if (text == "reload") return ExternalEditAction::Reload;
  if (text == "overwrite") return ExternalEditAction::Overwrite;
  return std::nullopt;
}

// SHA-256 as 64 lower-case hex digits; if the digest fails, the result is an empty string.
std::string compute_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) len = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// Takes pairs of file name and written text, and records them all in one metadata update. A
// failure is logged rather than returned, since the files are already written; detect_pending can
// later recognise them as the store's own rendering.
void record_emit_hashes(const fs::path& repo, const std::vector<std::pair<std::string, std::string>>& written) {
  if (written.empty()) return;
  Status recorded = meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    if (!m.last_emit_hashes) m.last_emit_hashes.emplace();
    for (const auto& [file, text] : written) (*m.last_emit_hashes)[file] = compute_hash(text);
    return true;
  });
  if (!recorded)
    for (const auto& [file, text] : written)
      observability::log::warn("quorvel::memory", "[memory] failed to record emit hash", {{"file", file}, {"error", recorded.error()}});
}

void record_emit_hash(const fs::path& repo, std::string_view file, std::string_view text) {
  record_emit_hashes(repo, {{std::string(file), std::string(text)}});
}

Result<std::vector<meta::PendingExternalEdit>> detect_pending(const fs::path& repo) {
  std::error_code ec;
  // Without a memory folder there is nothing to compare, and returning here leaves the metadata
  // untouched.
  if (!fs::exists(store::memory_dir(repo), ec)) return std::vector<meta::PendingExternalEdit>{};
  std::vector<meta::PendingExternalEdit> found;
  // Read only when some file differs from its hash.
  std::optional<std::vector<store::MemoryEntry>> entries;
  // The entries are loaded once and reused for later files. If the store cannot be read the answer
  // is false, so the file counts as an outside edit.
  auto rendered_by_the_program = [&](const std::string& file, const std::string& bytes) {
    if (!entries) {
      auto read = store::read_all_raw(repo);
      if (!read) return false;
      entries = std::move(*read);
    }
    return emitter::render_file(*entries, file) == bytes;
  };
  Status written = meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    // The work is done on copies, with an absent list or map taken as empty, and both are put back
    // after the loop.
    auto pending = m.pending_external_edits.value_or(std::vector<meta::PendingExternalEdit>{});
    auto hashes = m.last_emit_hashes.value_or(std::map<std::string, std::string>{});

    for (const MemoryFileInfo& info : kMemoryFiles) {
      const std::string file(info.file);
      const fs::path path = store::memory_dir(repo) / file;
      if (!fs::exists(path, ec)) continue;
      auto bytes = util::read_file_bytes(path);
      if (!bytes) {
        observability::log::warn("quorvel::memory", "[memory] external-edit detect: skipping unreadable file",
                  {{"file", file}, {"error", bytes.error()}});
        continue;
      }
      const std::string current = compute_hash(*bytes);
      auto recorded = hashes.find(file);
      // With no recorded hash there is nothing to compare against, so the present content is
      // accepted and no edit is reported.
      if (recorded == hashes.end()) {
        hashes[file] = current;  // its baseline
        continue;
      }
      if (recorded->second == current) continue;
      // A change that rendered the file and was stopped before it recorded the hash: the file is
      // the store's own rendering, not an edit to offer for reloading.
      if (rendered_by_the_program(file, *bytes)) {
        recorded->second = current;
        continue;
      }
      meta::PendingExternalEdit edit{file, store::now_iso(), recorded->second, current};
      // The recorded hash is left as it was, so an unresolved edit is found again at each look.
      // Dropping the older record first keeps one pending record per file, with the latest hash.
      std::erase_if(pending, [&](const meta::PendingExternalEdit& p) { return p.file == file; });
      pending.push_back(edit);
      found.push_back(std::move(edit));
    }
    m.pending_external_edits = std::move(pending);
    m.last_emit_hashes = std::move(hashes);
    // `project.json` is committed and shared: a look that would write back the very same bytes
    // leaves it untouched, or merely opening a clone would give its builder a commit of his own.
    auto on_disk = util::read_file_bytes(meta::project_json_path(repo));
    // The callback's result says whether to write. A metadata file that cannot be read counts as
    // different, so it is written.
    return !on_disk || *on_disk != meta::serialize_project_json(m);
  });
  if (!written) return fail(written.error());
  return found;
}

namespace {

// Writes a rendered file whole and records its hash; a failure is "{failure}: {cause}".
Status emit_file(const fs::path& repo, const std::string& file, const std::string& text, const std::string& failure) {
  // The file is written before its hash. If the program stops in between, the old hash remains,
  // and detect_pending recovers by comparing the file with a fresh rendering.
  if (Status w = util::atomic_write_text(store::memory_dir(repo) / file, text); !w)
    return fail(failure + ": " + w.error());
  record_emit_hash(repo, file, text);
  return ok();
}

// The edited text is discarded and the store stays as it is.
Status overwrite(const fs::path& repo, const std::string& file) {
  QV_TRY_ASSIGN(auto entries, store::read_all_raw(repo));
  return emit_file(repo, file, emitter::render_file(entries, file), "Failed to re-emit " + file);
}

// The file is read and parsed before the store is touched, so an unreadable file changes nothing.
Status reload(const fs::path& repo, const std::string& file) {
  auto text = util::read_text_file(store::memory_dir(repo) / file);
  if (!text) return fail("Failed to read " + file + " for reload: " + text.error());
  std::vector<store::MemoryEntry> parsed = migrator::parse_file(file, *text);
  QV_TRY_ASSIGN(store::StoreContents contents, store::read_store(repo));
  // The parsed entries take the place of those whose category belongs to this file. Entries of
  // other files, and those whose category maps to no file, are kept.
  std::erase_if(contents.entries, [&](const store::MemoryEntry& e) {
    auto owner = store::category_to_file(e.category);
    return owner && *owner == file;
  });
  std::move(parsed.begin(), parsed.end(), std::back_inserter(contents.entries));
  // The store is saved before the file is rendered from the same contents. If the rendering cannot
  // be written, the store already holds the edit, and the pending record remains because
  // resolve_pending returns early.
  QV_TRY(store::write_store(repo, contents));
  // The file is written as rendered, not as edited: reloading normalises its layout.
  return emit_file(repo, file, emitter::render_file(contents.entries, file), "Failed to re-emit " + file + " after reload");
}

}  // namespace

Status resolve_pending(const fs::path& repo, std::string_view file_name, ExternalEditAction action) {
  // The name is looked up among the known files before it becomes part of a path, so other text
  // never reaches the file system.
  const MemoryFileInfo* info = find_memory_file(file_name);
  if (!info) return fail("Unknown memory filename: " + std::string(file_name));
  const std::string file(info->file);
  // Held until the function returns, so reading the store, writing the file and clearing the
  // pending record happen under one lock.
  auto held = lock_project(repo);
  // A failure returns here, before the pending record is removed, so the edit can be resolved
  // again.
  QV_TRY(action == ExternalEditAction::Overwrite ? overwrite(repo, file) : reload(repo, file));
  return meta::update_project_json(repo, [&](meta::ProjectMemoryMeta& m) {
    if (m.pending_external_edits)
      std::erase_if(*m.pending_external_edits, [&](const meta::PendingExternalEdit& p) { return p.file == file; });
    return true;
  });
}

}  // namespace quorvel::memory::external_edit
