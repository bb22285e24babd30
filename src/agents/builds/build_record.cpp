/*
 * Ties the build record's C++ fields to their JSON keys in one table that both the reader and the
 * writer use, so the two directions agree on keys and optional fields. File reads and command
 * arguments go through shared record helpers.
 */
#include "agents/builds/build_record.hpp"

#include "agents/record_file.hpp"
#include "util/record.hpp"

namespace quorvel::agents::builds {

namespace js = util::json_strict;
namespace rec = util::record;
using Json = nlohmann::ordered_json;

namespace {

using B = BuildRecord;
// A struct field without an entry here is neither loaded nor saved, so a new field needs both. One
// added as required would make build files already on disk, which lack the key, unreadable.
constexpr auto kBuild = rec::sequence_table<B>(
    "struct BuildRecord", rec::required("buildId", &B::build_id), rec::required("tabId", &B::tab_id),
    rec::required("title", &B::title), rec::required("createdAt", &B::created_at),
    rec::optional("userRenamed", &B::user_renamed),
    rec::optional("lastSessionId", &B::last_session_id, rec::Write::WhenSet),
    rec::optional("claudeSessionId", &B::claude_session_id, rec::Write::WhenSet),
    rec::optional("status", &B::status), rec::optional("worktreeId", &B::worktree_id, rec::Write::WhenSet),
    rec::optional("filesModified", &B::files_modified));

}  // namespace

Status read_into(const js::Node& node, BuildRecord& out) { return rec::read(node, out, kBuild); }

Result<BuildRecord> BuildRecord::from_json_arg(const nlohmann::json& value) {
  return agents::record_from_argument<BuildRecord>(value);
}

Json to_json(const BuildRecord& record) { return rec::write(record, kBuild); }

Result<BuildRecord> read_build_record(const std::filesystem::path& path) {
  return agents::read_record_file<BuildRecord>(path);
}

}  // namespace quorvel::agents::builds
