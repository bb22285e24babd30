#pragma once

// Presence files of the builders who have this project open (.quorvel/sessions/<sessionId>.json)
// as they are read back, and the peer list sent to the page as "fs:peer-presence-changed".

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presence/presence.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::presence {

const char* status_text(PeerActivityStatus status);  // "running", "awaiting-review", "idle"

struct ActiveTask {
  std::string task_id;
  std::optional<std::string> stage;
  PeerActivityStatus status = PeerActivityStatus::Running;
};

struct PeerPresence {
  std::string session_id;
  PeerBuilder builder;
  std::vector<std::string> open_task_ids;
  std::vector<ActiveTask> active_tasks;
  util::SysTime last_heartbeat;
  std::uint32_t pid = 0;
  std::string hostname;
  // "activeChats": the chats whose agent runs in that instance; written only when there is one,
  // so instances that know no such key read the record as before.
  std::vector<std::string> active_chats;
};

struct PeerPresenceEvent {
  std::vector<PeerPresence> peers;
};

// Reads one presence file's text. Unlisted keys are ignored at every level; a missing required
// key, a listed key given twice, a wrong JSON type, a bad pid, status or date-time make it
// malformed, with the reader's description of the fault.
Result<PeerPresence> parse_peer_presence(std::string_view text);

// Keys in the order the writer emits them; absent optional values as null.
nlohmann::ordered_json to_json(const PeerPresence& peer);
nlohmann::ordered_json to_json(const PeerPresenceEvent& event);
// The same event as the plain JSON value the window shell's emit takes.
nlohmann::json to_event_payload(const PeerPresenceEvent& event);

// How long ago a record's instance last announced itself, by this machine's clock `now`. A
// heartbeat ahead of that clock (a collaborator's clock set ahead, or this one set back) says
// nothing of when it was written: then the change time of its file counts, so an instance that
// stopped long ago is not listed, nor its file kept, until that date comes. When both lie ahead,
// the record counts as just written.
std::chrono::nanoseconds heartbeat_age(util::SysTime last_heartbeat, std::optional<util::SysTime> file_written,
                                       util::SysTime now);
// When the file was last changed, by the file system's clock; none when that cannot be read or
// lies outside the span a time holds.
std::optional<util::SysTime> file_written_at(const std::filesystem::path& path);

// Every readable, well-formed "*.json" file of the directory, in listing order. A directory that
// cannot be listed gives nothing; unreadable files are skipped silently, malformed ones with the
// line "presence: skipping malformed {path}: {fault}" on standard error.
std::vector<PeerPresence> read_all_peers(const std::filesystem::path& sessions_dir);

// This machine's host name as presence records carry it: "unknown" when it cannot be read or is
// not valid UTF-8.
std::string presence_host_name();

// The other builders active now: every record except the one with `own_session_id` (none left
// out when it is empty), those whose heartbeat_age is more than 30 s, and those of an
// instance on this machine whose process has ended (killed before it could remove its file: its
// last heartbeat may still look fresh), sorted by display name (bytewise, stable).
PeerPresenceEvent build_event_payload(const std::filesystem::path& sessions_dir, const std::string& own_session_id,
                                      util::SysTime now);

// An agent another running instance has at work on a task. Instances that read the same sessions
// directory share the repository, and with it the task's worktree.
struct PeerAtWork {
  std::string display_name;
  std::optional<std::string> stage;
};

// What an agent is at work on: a task, or a chat (whose id may equal a task's).
enum class AtWork { Task, Chat };

// The first of the other builders active now (as build_event_payload keeps them) that lists
// `id` among its active tasks, or its active chats (no stage then).
std::optional<PeerAtWork> peer_at_work_on(const std::filesystem::path& sessions_dir, const std::string& own_session_id,
                                          const std::string& id, util::SysTime now, AtWork kind = AtWork::Task);

}  // namespace quorvel::presence
