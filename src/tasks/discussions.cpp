/*
 * Keeps a task's notes in one JSON file that is read whole, changed in memory and written back
 * whole. The field tables at the top drive both reading and writing. The functions ending in _core
 * work on a task folder and take no lock; the commands at the end find the folder, take the task's
 * lock for changes and call them. Code that calls a changing _core function directly must hold
 * that lock itself, or one of two overlapping changes can be lost.
 */
#include "tasks/discussions.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/ulid.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace rec = util::record;
using OJson = nlohmann::ordered_json;

namespace {

using D = Discussion;
// One table serves both directions, so a key is named once. Changing a key, or adding a required
// one, makes files already on disk fail to read.
constexpr auto kDiscussion = rec::table<D>(
    "struct Discussion", rec::required("id", &D::id), rec::required("taskId", &D::task_id),
    rec::required("artifactPath", &D::artifact_path), rec::required("sectionId", &D::section_id),
    rec::optional("parentId", &D::parent_id), rec::required("authorId", &D::author_id),
    rec::required("authorName", &D::author_name), rec::required("body", &D::body),
    rec::required("status", &D::status), rec::required("createdAt", &D::created_at),
    rec::required("updatedAt", &D::updated_at));

using A = ActionsJson;
constexpr auto kActions = rec::table<A>("struct ActionsJson", rec::required("version", &A::version),
                                        rec::required("improvements", &A::improvements),
                                        rec::required("discussions", &A::discussions));

}  // namespace

Status read_into(const js::Node& node, Discussion& out) { return rec::read(node, out, kDiscussion); }
Status read_into(const js::Node& node, ActionsJson& out) { return rec::read(node, out, kActions); }
OJson to_json(const Discussion& d) { return rec::write(d, kDiscussion); }

Result<ActionsJson> parse_actions_json(std::string_view text) { return js::parse_record<ActionsJson>(text); }

Result<std::string> serialize_actions_json(const ActionsJson& actions) {
  // The JSON library throws when a string is not valid UTF-8, for instance in a note's body; the
  // catch turns that into an error result.
  try {
    return rec::write(actions, kActions).dump(2);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize actions.json: ") + e.what());
  }
}

Result<ActionsJson> read_actions_json(const fs::path& task_dir) {
  const fs::path path = task_dir / "actions.json";
  std::error_code ec;
  (void)fs::status(path, ec);
  // The defaults stand in for the file, so the first note added to a task is what creates it.
  if (ec) return ActionsJson{};
  return util::read_record_file(path, "actions.json", parse_actions_json);
}

Status write_actions_json(const fs::path& task_dir, const ActionsJson& actions) {
  // The text is complete before the file is touched, so a record that cannot be serialized leaves
  // the old file as it was.
  QV_TRY_ASSIGN(const std::string text, serialize_actions_json(actions));
  if (Status written = util::atomic_write_text(task_dir / "actions.json", text); !written)
    return fail("Failed to write actions.json: " + written.error());
  return ok();
}

Result<Discussion> add_discussion_core(const fs::path& task_dir, const std::string& task_id,
                                       const std::string& artifact_path, const std::string& section_id,
                                       const std::string& author_id, const std::string& author_name,
                                       const std::string& body, const std::optional<std::string>& parent_id) {
  if (section_id.empty()) return fail("section_id is required");
  if (body.empty()) return fail("body is required");
  // A closed task's record is kept as it was closed, whoever writes: the builder from a mockup or
  // an agent still running for it.
  QV_TRY(refuse_closed_task_in(task_dir, "add a note"));
  QV_TRY_ASSIGN(ActionsJson actions, read_actions_json(task_dir));
  if (parent_id) {
    auto parent = std::find_if(actions.discussions.begin(), actions.discussions.end(),
                               [&](const Discussion& d) { return d.id == *parent_id; });
    if (parent == actions.discussions.end()) return fail("Discussion not found: " + *parent_id);
    // Keeps replies one level deep: if B replies to A, a reply to B is refused.
    // resolve_discussion_core relies on this, since it looks only for direct replies.
    if (parent->parent_id) return fail("Cannot reply to a reply. Replies must reference a top-level discussion.");
  }
  const std::string now = now_timestamp();
  // The values are matched to the members by position, and nearly all are strings, so a change in
  // the order of Discussion's members would still compile but fill the wrong ones. Both times come
  // from one reading of the clock, so they start out equal.
  Discussion d{util::new_ulid_lower(), task_id, artifact_path, section_id, parent_id, author_id, author_name,
               body,                   "open",  now,           now};
  actions.discussions.push_back(d);
  QV_TRY(write_actions_json(task_dir, actions));
  return d;
}

Result<std::vector<Discussion>> list_discussions_core(const fs::path& task_dir, const std::optional<std::string>& section_id,
                                                      const std::optional<std::string>& status) {
  QV_TRY_ASSIGN(ActionsJson actions, read_actions_json(task_dir));
  std::vector<Discussion> kept;
  for (Discussion& d : actions.discussions) {
    // An absent filter lets everything through, but one that is present and empty still filters,
    // keeping only notes whose value is empty.
    if (section_id && d.section_id != *section_id) continue;
    if (status && d.status != *status) continue;
    // Moving is fine here because the record is this call's own copy and is not written back.
    kept.push_back(std::move(d));
  }
  // The times are compared as text, which gives time order only while they are all written in one
  // format.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Discussion& a, const Discussion& b) { return a.created_at < b.created_at; });
  return kept;
}

Result<Discussion> resolve_discussion_core(const fs::path& task_dir, const std::string& discussion_id) {
  QV_TRY(refuse_closed_task_in(task_dir, "resolve a note"));
  QV_TRY_ASSIGN(ActionsJson actions, read_actions_json(task_dir));
  // A reference, not a copy: the edits below must land in the record that is written back.
  auto& all = actions.discussions;
  auto found = std::find_if(all.begin(), all.end(), [&](const Discussion& d) { return d.id == discussion_id; });
  if (found == all.end()) return fail("Discussion not found: " + discussion_id);
  // Returning here keeps the time at which the note was first resolved.
  if (found->status == "resolved") return *found;

  const std::string now = now_timestamp();
  found->status = "resolved";
  found->updated_at = now;
  // Resolving a top-level note closes its thread. With A open, reply B open and reply C resolved,
  // resolving A stamps A and B with the same time and leaves C's time alone. Resolving B alone
  // leaves A open.
  if (!found->parent_id) {
    for (Discussion& reply : all) {
      if (reply.parent_id && *reply.parent_id == discussion_id && reply.status != "resolved") {
        reply.status = "resolved";
        reply.updated_at = now;
      }
    }
  }
  Discussion resolved = *found;
  QV_TRY(write_actions_json(task_dir, actions));
  return resolved;
}

Result<Discussion> add_discussion(const std::string& task_id, const std::string& artifact_path,
                                  const std::string& section_id, const std::optional<std::string>& parent_id,
                                  const std::string& body, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(task_id, state));
  // Held until the return, so the closed-task check, the read and the write form one step for
  // everyone who takes this lock.
  std::lock_guard guard(*state.task_lock(task_id));
  return add_discussion_core(dir, task_id, artifact_path, section_id, "local_builder", "Builder", body, parent_id);
}

Result<std::vector<Discussion>> list_discussions(const std::string& task_id, const std::optional<std::string>& section_id,
                                                 const std::optional<std::string>& status, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(task_id, state));
  // No lock is taken: this only reads, and since the file is replaced atomically it sees either
  // the old record or the new one, not a mixture.
  return list_discussions_core(dir, section_id, status);
}

Result<Discussion> resolve_discussion(const std::string& task_id, const std::string& discussion_id,
                                      state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(task_id, state));
  // Taken before the read, so a note added under the same lock cannot be overwritten by an older
  // copy of the record.
  std::lock_guard guard(*state.task_lock(task_id));
  return resolve_discussion_core(dir, discussion_id);
}

}  // namespace quorvel::tasks
