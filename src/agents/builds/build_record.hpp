#pragma once

// The build record file `.quorvel/builds/<buildId>.json`, also the shape of the build commands'
// arguments and results. Read as strictly as chat records; an absent "status" reads as "idle"
// and is written out explicitly the next time.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace quorvel::agents::builds {

inline constexpr const char* kDefaultBuildStatus = "idle";

struct BuildRecord {
  std::string build_id;                          // "buildId"; also the file name
  std::string tab_id;                            // "tabId"
  std::string title;
  std::string created_at;                        // "createdAt", stored as given
  bool user_renamed = false;                     // "userRenamed"
  std::optional<std::string> last_session_id;    // "lastSessionId", left out when none
  std::optional<std::string> claude_session_id;  // "claudeSessionId", left out when none
  std::string status = kDefaultBuildStatus;      // "running", "needs-you", "idle" (any text kept)
  std::optional<std::string> worktree_id;        // "worktreeId", left out when none
  std::vector<std::string> files_modified;       // "filesModified", each path once

  static Result<BuildRecord> from_json_arg(const nlohmann::json& value);
  bool operator==(const BuildRecord&) const = default;
};

// Keys in declared order; session ids and worktree only when set; "status" always.
nlohmann::ordered_json to_json(const BuildRecord& record);

Status read_into(const util::json_strict::Node& node, BuildRecord& out);

// Errors: "Failed to read {path}: {}", "Failed to parse {path}: {}".
Result<BuildRecord> read_build_record(const std::filesystem::path& path);

}  // namespace quorvel::agents::builds
