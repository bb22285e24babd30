#pragma once

// Review discussions of a task, kept in `actions.json` beside task.md: comments anchored to one
// section of one artifact, with one level of replies, open until resolved.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

struct Discussion {
  std::string id;
  std::string task_id;
  std::string artifact_path;
  std::string section_id;
  std::optional<std::string> parent_id;  // none for a top-level discussion (written as null)
  std::string author_id;
  std::string author_name;
  std::string body;
  std::string status;  // "open" or "resolved"
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const Discussion&, const Discussion&) = default;
};

struct ActionsJson {
  std::uint32_t version = 2;
  std::vector<nlohmann::json> improvements;  // kept and written back unchanged
  std::vector<Discussion> discussions;       // in the order they were added
};

nlohmann::ordered_json to_json(const Discussion& discussion);

// Strict reading of actions.json's text: the record or the reader's message, without a prefix.
Result<ActionsJson> parse_actions_json(std::string_view text);
// The file's text: two-space pretty JSON, no final line feed; "Failed to serialize actions.json: {}".
Result<std::string> serialize_actions_json(const ActionsJson& actions);

// `<task_dir>/actions.json`; a missing file reads as {version 2, no improvements, no discussions}.
// Errors: "Failed to read actions.json: {}", "Failed to parse actions.json: {}".
Result<ActionsJson> read_actions_json(const std::filesystem::path& task_dir);
// Replaces the file atomically. Errors: "Failed to serialize actions.json: {}",
// "Failed to write actions.json: {}".
Status write_actions_json(const std::filesystem::path& task_dir, const ActionsJson& actions);

// Appends an open discussion. Errors: "section_id is required", "body is required",
// "Discussion not found: {parent}", "Cannot reply to a reply. ...", a closed task's refusal
// ("Cannot add a note: ...", refuse_closed_task_in) and the file's errors.
Result<Discussion> add_discussion_core(const std::filesystem::path& task_dir, const std::string& task_id,
                                       const std::string& artifact_path, const std::string& section_id,
                                       const std::string& author_id, const std::string& author_name,
                                       const std::string& body, const std::optional<std::string>& parent_id);

// The discussions of a section and/or status, oldest first (equal times keep file order).
Result<std::vector<Discussion>> list_discussions_core(const std::filesystem::path& task_dir,
                                                      const std::optional<std::string>& section_id,
                                                      const std::optional<std::string>& status);

// Resolves a discussion and, for a top-level one, its open replies; an already resolved one is
// returned without writing. Errors: a closed task's refusal ("Cannot resolve a note: ..."),
// "Discussion not found: {}" and the file's errors.
Result<Discussion> resolve_discussion_core(const std::filesystem::path& task_dir, const std::string& discussion_id);

// The page's commands; discussions added here are the builder's ("local_builder", "Builder").
Result<Discussion> add_discussion(const std::string& task_id, const std::string& artifact_path,
                                  const std::string& section_id, const std::optional<std::string>& parent_id,
                                  const std::string& body, state::AppState& state);
Result<std::vector<Discussion>> list_discussions(const std::string& task_id, const std::optional<std::string>& section_id,
                                                 const std::optional<std::string>& status, state::AppState& state);
Result<Discussion> resolve_discussion(const std::string& task_id, const std::string& discussion_id,
                                      state::AppState& state);

struct AddDiscussionArgs {
  std::string task_id;
  std::string artifact_path;
  std::string section_id;
  std::optional<std::string> parent_id;
  std::string body;

  static constexpr auto arg_fields() {
    using A = AddDiscussionArgs;
    return std::tuple{util::ArgField{"taskId", &A::task_id}, util::ArgField{"artifactPath", &A::artifact_path},
                      util::ArgField{"sectionId", &A::section_id}, util::ArgField{"parentId", &A::parent_id},
                      util::ArgField{"body", &A::body}};
  }
};

struct ListDiscussionsArgs {
  std::string task_id;
  std::optional<std::string> section_id;
  std::optional<std::string> status;

  static constexpr auto arg_fields() {
    using A = ListDiscussionsArgs;
    return std::tuple{util::ArgField{"taskId", &A::task_id}, util::ArgField{"sectionId", &A::section_id},
                      util::ArgField{"status", &A::status}};
  }
};

struct ResolveDiscussionArgs {
  std::string task_id;
  std::string discussion_id;

  static constexpr auto arg_fields() {
    using A = ResolveDiscussionArgs;
    return std::tuple{util::ArgField{"taskId", &A::task_id}, util::ArgField{"discussionId", &A::discussion_id}};
  }
};

}  // namespace quorvel::tasks
