#pragma once

// Edits made to the rendered memory files outside the program. Each time the program writes a
// rendered file it records the SHA-256 of exactly those bytes in `project.json`; detection
// compares each file on disk with its recorded hash and reports those that differ; the builder
// then takes the edited file as the truth ("reload": parsed back into entries) or discards the
// edit ("overwrite": rendered again).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/meta.hpp"
#include "util/result.hpp"

namespace quorvel::memory::external_edit {

enum class ExternalEditAction { Reload, Overwrite };

// "reload" or "overwrite" exactly; none otherwise.
std::optional<ExternalEditAction> parse_action(std::string_view text);

// 64 lower-case hexadecimal characters.
std::string compute_hash(std::string_view bytes);

// Records the hash of the text just written to `file`; a failure is logged ("[memory] failed to
// record emit hash") and not returned.
void record_emit_hash(const std::filesystem::path& repo, std::string_view file, std::string_view text);
// The same for several files at once, in one rewrite of `project.json`.
void record_emit_hashes(const std::filesystem::path& repo,
                        const std::vector<std::pair<std::string, std::string>>& written);

// The memory files that differ from their recorded hashes now (a file without one gets its
// current hash as its baseline, and so does one that holds exactly what the store renders for
// it). `project.json` is rewritten only when that changes its bytes. Error: the write error of
// `project.json`.
Result<std::vector<meta::PendingExternalEdit>> detect_pending(const std::filesystem::path& repo);

// Settles one file. Errors: "Unknown memory filename: {}", "Failed to read {} for reload: {}",
// "Failed to re-emit {}: {}", "Failed to re-emit {} after reload: {}", the store's and
// `project.json`'s.
Status resolve_pending(const std::filesystem::path& repo, std::string_view file, ExternalEditAction action);

}  // namespace quorvel::memory::external_edit
