#pragma once

// Build records: one file per build under `.quorvel/builds/`, written by the page (create, title,
// session ids, worktree, status, modified files) and by the build agent's MCP tools (status,
// title). The twin of the chat records, with two differences: `create_build` replaces an existing
// record, and nothing but `create_build` makes one (the tools fail "build_id not found: {}").
//
// Errors as for chats with "build" in place of "chat": "build_id must not be empty", "invalid
// build_id: {}", "build_id not found: {}", "Failed to create builds dir: {}", "Failed to read
// builds dir: {}", and the read, parse, remove and write texts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/builds/build_record.hpp"
#include "agents/record_store.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::agents::builds {

using agents::UserRenamed;

Status validate_build_id(std::string_view build_id);
// `<repo>/.quorvel/builds/<buildId>.json`.
std::filesystem::path build_file_path(const std::filesystem::path& repo, std::string_view build_id);
// Error: "Failed to create builds dir: {}".
Status ensure_builds_dir(const std::filesystem::path& repo);

// Every readable record stored under its own id, in directory order; [] when the folder does not
// exist yet.
Result<std::vector<BuildRecord>> list_builds(state::AppState& state);
// Writes the record, replacing any record of the same build id whole.
Status create_build(const BuildRecord& record, state::AppState& state);
Status remove_build(const std::string& build_id, state::AppState& state);

// "status", stored as given (the agent tool checks the three values before it calls in).
Status set_build_status(const std::string& build_id, const std::string& status, state::AppState& state);
// "lastSessionId"; none removes it.
Status set_build_session(const std::string& build_id, const std::optional<std::string>& session_id,
                         state::AppState& state);
// "worktreeId"; none removes it.
Status set_build_worktree(const std::string& build_id, const std::optional<std::string>& worktree_id,
                          state::AppState& state);
// "title"; `UserRenamed::Yes` also sets "userRenamed", `No` never clears it.
Status update_build_title(const std::string& build_id, const std::string& title, UserRenamed user_renamed,
                          state::AppState& state);
// Appends each path not yet recorded (nor earlier in `files`), keeping both orders.
Status add_build_files_modified(const std::string& build_id, const std::vector<std::string>& files,
                                state::AppState& state);
// "claudeSessionId".
Status set_build_claude_session_id(const std::string& build_id, const std::string& claude_session_id,
                                   state::AppState& state);

// The title change of the build-title tool: the builder's own title is never replaced.
void set_title_unless_user_renamed(BuildRecord& record, const std::string& title);

// For agent tools: the locked read-change-write of one existing build record in `repo`.
using BuildChange = std::function<void(BuildRecord&)>;
Status mutate_build_locked(state::AppState& state, const std::filesystem::path& repo, const std::string& build_id,
                           const BuildChange& change);

}  // namespace quorvel::agents::builds
