/*
 * Keeps build records by handing each operation to the shared record store, with kBuildRecords
 * telling it which kind of record is meant. The setters pass a small change function that the
 * store applies to the record under the given id, so each touches its own fields and leaves the
 * others as stored. Creation is the exception, as it writes a whole record.
 */
#include "agents/builds/builds.hpp"

#include "state/app_state.hpp"

namespace quorvel::agents::builds {

namespace fs = std::filesystem;
using agents::kBuildRecords;

Status validate_build_id(std::string_view build_id) { return agents::validate_record_id(kBuildRecords, build_id); }

fs::path build_file_path(const fs::path& repo, std::string_view build_id) {
  return agents::record_file_path(repo, kBuildRecords, build_id);
}

Status ensure_builds_dir(const fs::path& repo) { return agents::ensure_records_dir(repo, kBuildRecords); }

Result<std::vector<BuildRecord>> list_builds(state::AppState& state) {
  // The member pointer tells the store which field holds a record's own id, to compare with the
  // name it is stored under.
  return agents::list_records<BuildRecord>(state, kBuildRecords, &BuildRecord::build_id);
}

Status create_build(const BuildRecord& record, state::AppState& state) {
  // Whatever the passed record lacks is gone afterwards: a caller holding an old copy would undo
  // status, session or file changes made since through the setters.
  return agents::create_record(state, kBuildRecords, record.build_id, record, agents::Existing::Replace);
}

Status remove_build(const std::string& build_id, state::AppState& state) {
  return agents::remove_record(state, kBuildRecords, build_id);
}

Status set_build_status(const std::string& build_id, const std::string& status, state::AppState& state) {
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id,
                                             [&](BuildRecord& r) { r.status = status; });
}

Status set_build_session(const std::string& build_id, const std::optional<std::string>& session_id,
                         state::AppState& state) {
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id,
                                             [&](BuildRecord& r) { r.last_session_id = session_id; });
}

Status set_build_worktree(const std::string& build_id, const std::optional<std::string>& worktree_id,
                          state::AppState& state) {
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id,
                                             [&](BuildRecord& r) { r.worktree_id = worktree_id; });
}

Status update_build_title(const std::string& build_id, const std::string& title, UserRenamed user_renamed,
                          state::AppState& state) {
  // The title is replaced even when the user renamed the build before; only
  // set_title_unless_user_renamed respects that flag.
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id, [&](BuildRecord& r) {
    r.title = title;
    if (user_renamed == UserRenamed::Yes) r.user_renamed = true;
  });
}

Status add_build_files_modified(const std::string& build_id, const std::vector<std::string>& files,
                                state::AppState& state) {
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id,
                                             [&](BuildRecord& r) { agents::append_missing(r.files_modified, files); });
}

Status set_build_claude_session_id(const std::string& build_id, const std::string& claude_session_id,
                                   state::AppState& state) {
  // Takes a plain string, so this can set the id but not remove it: an empty string is stored as a
  // set value, not as none.
  return agents::mutate_record<BuildRecord>(state, kBuildRecords, build_id,
                                             [&](BuildRecord& r) { r.claude_session_id = claude_session_id; });
}

void set_title_unless_user_renamed(BuildRecord& record, const std::string& title) {
  // With user_renamed set and the title "A", a call with "B" leaves "A" and reports nothing to the
  // caller.
  if (!record.user_renamed) record.title = title;
}

Status mutate_build_locked(state::AppState& state, const fs::path& repo, const std::string& build_id,
                           const BuildChange& change) {
  // The caller names the repository here, while the setters above pass only the state and leave
  // finding the project to the store.
  return agents::mutate_record_locked<BuildRecord>(state, kBuildRecords, repo, build_id, change);
}

}  // namespace quorvel::agents::builds
