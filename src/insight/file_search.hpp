#pragma once

// Quick-open: every file of the repository that the root .gitignore does not hide is scored
// against the query (exact name, name prefix, name substring, path substring, then the query's
// characters in order along the path); the 20 best come back with the byte offsets to highlight.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::insight {

inline constexpr std::size_t kMaxSearchResults = 20;

struct FileMatch {
  std::string name;
  std::string path;
  std::vector<std::uint64_t> match_indices;  // byte offsets into `path`
  std::uint32_t score = 0;                   // 1 to 1000

  nlohmann::ordered_json to_json() const;  // {"name", "path", "matchIndices", "score"}
};

// The score of one file, or none when it does not match. `name` and `path` as they are on disk
// (lossy UTF-8); `query` as typed.
std::optional<FileMatch> score_file(const std::string& query, const std::string& name, const std::string& path);

// The best matches under `root`, at most 20, best first; equal scores keep walk order. An empty
// query gives none.
std::vector<FileMatch> search_files(const std::filesystem::path& root, const std::string& query);

}  // namespace quorvel::insight
