#pragma once

// What deserves the builder's attention since they last looked: active tasks in implementation or
// review, files changed in commits since then (with dependency lock files called out) and the
// recent commits themselves. Every source is optional: what cannot be read adds no findings.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/time.hpp"

namespace quorvel::insight {

struct BriefingTarget {
  std::string type;  // "task" or "file"
  std::optional<std::string> id;
  std::optional<std::string> path;
};

struct BriefingFinding {
  std::string id;
  std::string category;  // "active-task", "modified-file", "dependency-change", "git-activity"
  std::string summary;
  std::optional<std::string> detail;
  std::optional<BriefingTarget> target;

  nlohmann::ordered_json to_json() const;  // all five keys, absent ones null
};

struct BriefingResponse {
  std::vector<BriefingFinding> findings;
  std::string generated_at;  // RFC 3339 UTC with "+00:00"

  nlohmann::ordered_json to_json() const;  // {"findings", "generatedAt"}
};

// The start handed to git: a timestamp older than 7 days before `now` is raised to that floor;
// anything else (a later time, or a text that is no RFC 3339 time) goes to git unchanged.
std::string effective_since(const std::string& since, util::SysTime now);

// `tasks_dir` none: no task findings. `now` is read once for the floor; "generatedAt" comes from
// `clock` after the last git run.
BriefingResponse get_morning_briefing(const std::filesystem::path& repo,
                                      const std::optional<std::filesystem::path>& tasks_dir,
                                      const std::string& since_timestamp, util::SysTime (*clock)() = util::now);

}  // namespace quorvel::insight
