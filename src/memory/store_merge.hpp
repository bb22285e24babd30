#pragma once

// Bringing together two builders' changes to the committed memory store, for the background
// sync when it replays a builder's unpushed commits on top of origin's. The store is one file of
// entries (`entries.jsonl`), five files rendered from it and the metadata record
// (`project.json`) that holds, among others, the hashes of the rendered files; a line-based merge
// of these conflicts whenever two builders add an entry, although nothing conflicts.
//
// The entries merge by their ids: each side's new entries are kept, an entry changed on one side
// only takes that change, an entry changed differently on both sides is a conflict. The rendered
// files are rendered again from the merged entries. The metadata merges key by key the same way,
// with the rendered files' hashes set to those of the new renderings. A line that does not read as
// an entry is kept as it stands, once.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quorvel::memory::store_merge {

// One side's files; none where the file is absent.
struct MemoryFiles {
  std::optional<std::string> entries;       // entries.jsonl
  std::optional<std::string> project_json;  // project.json
};

struct MergedMemory {
  std::string entries;
  std::optional<std::string> project_json;  // none when no side has one
  // The five rendered files: (file name, text), in the order they are rendered.
  std::vector<std::pair<std::string, std::string>> rendered;
};

// `ours` is kept in front: its entries in its order, then the other side's new ones. The error
// names what conflicts ("memory entry <id> changed on both sides", "project.json key <key>
// changed on both sides", "project.json does not parse").
Result<MergedMemory> merge_memory(const MemoryFiles& base, const MemoryFiles& ours, const MemoryFiles& theirs);

}  // namespace quorvel::memory::store_merge
