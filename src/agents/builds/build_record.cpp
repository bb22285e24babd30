#include "agents/builds/build_record.hpp"

#include "agents/record_file.hpp"

namespace quorvel::agents::builds {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

Status read_into(const js::Node& node, BuildRecord& out) {
  return js::read_struct(node, "struct BuildRecord",
                         {
                             js::required_field("buildId", out.build_id),
                             js::required_field("tabId", out.tab_id),
                             js::required_field("title", out.title),
                             js::required_field("createdAt", out.created_at),
                             js::optional_field("userRenamed", out.user_renamed),
                             js::optional_field("lastSessionId", out.last_session_id),
                             js::optional_field("claudeSessionId", out.claude_session_id),
                             js::optional_field("status", out.status),
                             js::optional_field("worktreeId", out.worktree_id),
                             js::optional_field("filesModified", out.files_modified),
                         });
}

Result<BuildRecord> BuildRecord::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<BuildRecord>(value);
}

Json to_json(const BuildRecord& record) {
  Json out = Json::object();
  out["buildId"] = record.build_id;
  out["tabId"] = record.tab_id;
  out["title"] = record.title;
  out["createdAt"] = record.created_at;
  out["userRenamed"] = record.user_renamed;
  if (record.last_session_id) out["lastSessionId"] = *record.last_session_id;
  if (record.claude_session_id) out["claudeSessionId"] = *record.claude_session_id;
  out["status"] = record.status;
  if (record.worktree_id) out["worktreeId"] = *record.worktree_id;
  out["filesModified"] = record.files_modified;
  return out;
}

Result<BuildRecord> read_build_record(const std::filesystem::path& path) {
  return agents::read_record_file<BuildRecord>(path);
}

}  // namespace quorvel::agents::builds
