#pragma once

// The lock files in a project's `.quorvel/.locks/` (git leaves that folder out, so they belong to
// this clone's windows alone), and which of them guard which of the project's files. A writer of a
// record holds the record's lock from its read of the file to its write; whatever else changes
// those files meanwhile (the background pull bringing in a colleague's commits) must hold the same
// locks, or the writer's write overwrites that change.
//
// Each kind of record has a name space of its own: "<kind>-<id>.lock" for a record of a kind with
// ids (no kind's name holds a "-", so the first "-" ends it), and a name without "-" for a lock of
// a whole folder. An id, whatever its text, then never names another record's lock: a task whose
// id is "memory" or "chats-c1" (any a-z0-9- name can come in with a collaborator's commit) has
// "tasks-memory.lock", apart from the memory's "memory.lock" and the chat's "chats-c1.lock".

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::util::state_locks {

// A task's files, `tasks/<id>/`: "tasks-<id>.lock".
std::string task(std::string_view id);
// A chat's or build's record, `<dir_name>/<id>.json` (dir_name "chats" or "builds").
std::string record(std::string_view dir_name, std::string_view id);
// Every read-change-write or removal of a backlog item, `backlog/`.
inline constexpr std::string_view kBacklogItems = "backlog.lock";
// A promotion of a backlog item: from its read of the item to its write of the new task's id.
inline constexpr std::string_view kBacklogPromotions = "promotion.lock";
// The project's memory files, `memory/`.
inline constexpr std::string_view kMemory = "memory.lock";
// Every read-change-write of the project's settings, `config.yaml`.
inline constexpr std::string_view kConfig = "config.lock";
// The project's README, `README.md`, made from the tasks and the settings: from its read of them
// to its write.
inline constexpr std::string_view kReadme = "readme.lock";
// The files the scaffold fills in when a project is set up or opened: from its look at whether
// each is there (or which entries `.gitignore` lacks) to its write. They are `.gitignore`,
// `config.yaml`, and the seeds in `memory/` and `design-system/`.
inline constexpr std::string_view kScaffold = "scaffold.lock";
// The claim of the groomer this clone runs on a backlog item, held for the whole run. It guards no
// read-change-write (the groomer's changes go through the item's own writes), so no file maps to it.
std::string grooming_claim(std::string_view item_id);

// The locks whose holders read and write the file at `path`, given below `.quorvel/`
// ("tasks/<id>/state.json"), in a fixed order; none for a file no lock guards.
std::vector<std::string> guarding(std::string_view path);

}  // namespace quorvel::util::state_locks
