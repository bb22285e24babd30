/*
 * Turns the presence files of a sessions directory into the list of peers the page shows, and
 * answers which peer has an agent on a given task or chat. Field tables drive both directions, so
 * reading and writing a record share one list of keys. read_peer_files filters directory entries,
 * parses each one and pairs it with its file's change time; build_event_payload then drops records
 * that are the caller's own, too old or left by an ended process, and sorts the rest. No state is
 * kept between calls: each one lists the directory again.
 */
#include "presence/event_payload.hpp"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/process_scan.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/terminal_text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::presence {

namespace {

namespace js = util::json_strict;
namespace record = util::record;

// An age of exactly 30 s still counts as fresh, since the test is "more than". At the default
// heartbeat interval of 10 s an instance can miss two beats and stay listed.
constexpr std::chrono::seconds kFreshFor{30};
// A presence record is a few hundred bytes; anything far larger is not one and is not read.
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

// The loop variable must be unsigned: where char is signed, the bytes of a multi-byte UTF-8
// character would be negative, pass the test for less than 0x20 and make a name such as "Zoë"
// malformed.
bool has_control_characters(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Texts from other instances' files reach the page and standard error: control characters make
// the whole record malformed.
Status read_text(const js::Node& node, std::string& out) {
  QV_TRY_ASSIGN(std::string text, js::read_string(node));
  if (has_control_characters(text)) return fail(js::error_at(node, "invalid value: text with control characters"));
  // Assigned only after the check, so a refused text leaves the caller's field as it was.
  out = std::move(text);
  return ok();
}

Status read_optional_text(const js::Node& node, std::optional<std::string>& out) {
  if (node.is_null()) {
    out.reset();
    return ok();
  }
  std::string text;
  QV_TRY(read_text(node, text));
  out = std::move(text);
  return ok();
}

Status read_texts(const js::Node& node, std::vector<std::string>& out) {
  return js::read_array(node, out, read_text);
}

Status read_status(const js::Node& node, PeerActivityStatus& out) {
  // These words have to match status_text, which writes them, or a record written here would not
  // read back.
  return js::read_enum(node, out, {"running", "awaiting-review", "idle"});
}

record::OJson status_json(const PeerActivityStatus& status) { return status_text(status); }

Status read_heartbeat(const js::Node& node, util::SysTime& out) {
  QV_TRY_ASSIGN(std::string text, js::read_string(node));
  auto when = util::parse_rfc3339(text);
  if (!when) return fail(js::error_at(node, "invalid value: not an RFC 3339 date-time, expected lastHeartbeat"));
  out = *when;
  return ok();
}

record::OJson heartbeat_json(const util::SysTime& when) { return util::format_auto_fraction(when); }

// A fault description as it may be printed: no control characters, bounded length.
std::string printable(std::string_view text) {
  constexpr std::size_t kMax = 300;
  // The limit is in bytes of the raw text: a 300-byte fault goes through whole, while one of 301
  // bytes loses its last byte and gains the dots.
  std::string out = util::printable_text(text.substr(0, kMax));
  if (text.size() > kMax) out += "...";
  return out;
}

// Texts are read by read_text: a control character anywhere makes the whole record malformed.
constexpr auto kTask = record::table<ActiveTask>(
    "struct ActiveTask", record::required("taskId", &ActiveTask::task_id).read_by(read_text),
    record::optional("stage", &ActiveTask::stage).read_by(read_optional_text),
    record::required("status", &ActiveTask::status).read_by(read_status).written_as(status_json));

constexpr auto kBuilder = record::table<PeerBuilder>(
    "struct PeerBuilder", record::required("source", &PeerBuilder::source).read_by(read_text),
    record::optional("login", &PeerBuilder::login).read_by(read_optional_text),
    record::required("displayName", &PeerBuilder::display_name).read_by(read_text),
    record::optional("avatarUrl", &PeerBuilder::avatar_url).read_by(read_optional_text));

}  // namespace

// Found by argument-dependent lookup from the peer's table.
Status read_into(const js::Node& node, ActiveTask& task) { return record::read(node, task, kTask); }
record::OJson to_json(const ActiveTask& task) { return record::write(task, kTask); }
Status read_into(const js::Node& node, PeerBuilder& builder) { return record::read(node, builder, kBuilder); }
record::OJson to_json(const PeerBuilder& builder) { return record::write(builder, kBuilder); }

namespace {

// The builder and the active tasks name no reader of their own; they go through the read_into and
// to_json overloads above, which is why their tables come first. Chats are written only when set,
// whereas other absent optional values appear as null.
constexpr auto kPeer = record::table<PeerPresence>(
    "struct PeerPresence", record::required("sessionId", &PeerPresence::session_id).read_by(read_text),
    record::required("builder", &PeerPresence::builder),
    record::required("openTaskIds", &PeerPresence::open_task_ids).read_by(read_texts),
    record::required("activeTasks", &PeerPresence::active_tasks),
    record::required("lastHeartbeat", &PeerPresence::last_heartbeat).read_by(read_heartbeat).written_as(heartbeat_json),
    record::required("pid", &PeerPresence::pid), record::required("hostname", &PeerPresence::hostname).read_by(read_text),
    record::optional("activeChats", &PeerPresence::active_chats, record::Write::WhenSet).read_by(read_texts));

}  // namespace

const char* status_text(PeerActivityStatus status) {
  switch (status) {
    case PeerActivityStatus::Running: return "running";
    case PeerActivityStatus::AwaitingReview: return "awaiting-review";
    case PeerActivityStatus::Idle: return "idle";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new status is added without its word.
  return "running";
}

Result<PeerPresence> parse_peer_presence(std::string_view text) {
  QV_TRY_ASSIGN(const js::Node root, js::parse(text));
  // Filled field by field, but handed out only when the whole record reads; a fault halfway
  // returns the error and never a partial peer.
  PeerPresence p;
  QV_TRY(record::read(root, p, kPeer));
  return p;
}

nlohmann::ordered_json to_json(const PeerPresence& peer) { return record::write(peer, kPeer); }

nlohmann::ordered_json to_json(const PeerPresenceEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["peers"] = record::value_json(event.peers);
  return out;
}

// The event's keys sorted, as every event payload's are.
nlohmann::json to_event_payload(const PeerPresenceEvent& event) { return nlohmann::json(to_json(event)); }

std::chrono::nanoseconds heartbeat_age(util::SysTime last_heartbeat, std::optional<util::SysTime> file_written,
                                       util::SysTime now) {
  // Example: at 12:00:00 a heartbeat of 11:59:40 gives 20 s. A heartbeat of 12:05:00 lies ahead,
  // so a file written at 11:58:00 decides and gives 120 s, too old to list. If the file's time is
  // also ahead or unknown, the result is zero, and the age is never negative.
  if (last_heartbeat <= now) return util::elapsed(last_heartbeat, now);
  if (file_written && *file_written <= now) return util::elapsed(*file_written, now);
  return std::chrono::nanoseconds::zero();
}

std::optional<util::SysTime> file_written_at(const std::filesystem::path& path) {
  using namespace std::chrono;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // In whole seconds first: the file clock's nanoseconds reach years a system time cannot hold.
  const sys_seconds secs = file_clock::to_sys(floor<seconds>(written));
  // The limits are rounded inward and the boundary seconds themselves refused, so the conversion
  // to SysTime below cannot overflow.
  if (secs <= ceil<seconds>(util::SysTime::min()) || secs >= floor<seconds>(util::SysTime::max())) return std::nullopt;
  return util::SysTime{secs};
}

namespace {

struct PeerFile {
  PeerPresence peer;
  std::optional<util::SysTime> written;
};

std::vector<PeerFile> read_peer_files(const std::filesystem::path& sessions_dir) {
  std::vector<PeerFile> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(sessions_dir, ec);
  if (ec) return out;
  // The error-code forms of the iterator keep a directory that fails midway from throwing; the
  // records read up to then are still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    const std::string name = path.filename().native();
    // The name must be free of control characters because the path is printed unchanged in the
    // malformed line below. A heartbeat's temporary file, "<id>.json.tmp", does not end in
    // ".json", so a half-written record is not picked up here.
    if (!util::is_valid_utf8(name) || has_control_characters(name) || name.size() < 5 || !name.ends_with(".json"))
      continue;
    // Only plain files of a sane size: a link, a pipe or a huge file is not a presence record.
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a plain file would pass it; the second test is
    // what turns links away.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // The error is tested after file_size has set it, and before the size is used. A file of
    // exactly 65536 bytes is still read.
    if (auto size = it->file_size(type_ec); type_ec || size > kMaxRecordBytes) continue;
    auto text = util::read_file_bytes(path);
    if (!text) continue;
    auto peer = parse_peer_presence(*text);
    if (!peer) {
      std::string line = "presence: skipping malformed " + path.native() + ": " + printable(peer.error()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      continue;
    }
    out.push_back({std::move(*peer), file_written_at(path)});
  }
  return out;
}

}  // namespace

// No filter by age, session or process is applied here, so the result can hold this instance's own
// record and those of instances long gone.
std::vector<PeerPresence> read_all_peers(const std::filesystem::path& sessions_dir) {
  std::vector<PeerPresence> out;
  for (auto& file : read_peer_files(sessions_dir)) out.push_back(std::move(file.peer));
  return out;
}

std::string presence_host_name() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the last stays zero: POSIX does not promise a
  // terminator when a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  std::string name(buf);
  if (name.empty() || !util::is_valid_utf8(name)) return "unknown";
  return name;
}

PeerPresenceEvent build_event_payload(const std::filesystem::path& sessions_dir, const std::string& own_session_id,
                                      util::SysTime now) {
  PeerPresenceEvent event;
  const std::string host = presence_host_name();
  for (auto& [p, written] : read_peer_files(sessions_dir)) {
    // Records without any session to exclude must all pass, hence the test for an empty id before
    // the comparison.
    if (!own_session_id.empty() && p.session_id == own_session_id) continue;
    if (heartbeat_age(p.last_heartbeat, written, now) > kFreshFor) continue;
    // A pid means something only on the machine that issued it, so the process is looked up only
    // when the host names match; records from elsewhere are judged by age alone. This lookup comes
    // last, so it is spared for records already dropped.
    if (p.hostname == host && !platform::process_start_ticks(static_cast<int>(p.pid))) continue;
    event.peers.push_back(std::move(p));
  }
  // Stable, so peers with equal display names keep the order of the directory listing.
  std::stable_sort(event.peers.begin(), event.peers.end(), [](const PeerPresence& a, const PeerPresence& b) {
    return a.builder.display_name < b.builder.display_name;
  });
  return event;
}

std::optional<PeerAtWork> peer_at_work_on(const std::filesystem::path& sessions_dir, const std::string& own_session_id,
                                          const std::string& id, util::SysTime now, AtWork kind) {
  // Going through build_event_payload applies the same tests as the page's list, so a stale or
  // ended instance cannot claim the id. With several peers on one id, the first by display name is
  // returned.
  for (const auto& peer : build_event_payload(sessions_dir, own_session_id, now).peers) {
    // Chats and tasks are searched apart because their ids may be equal: a peer running chat "A"
    // does not count as working on task "A".
    if (kind == AtWork::Chat) {
      if (std::ranges::find(peer.active_chats, id) != peer.active_chats.end())
        return PeerAtWork{peer.builder.display_name, std::nullopt};
      continue;
    }
    for (const auto& active : peer.active_tasks)
      if (active.task_id == id) return PeerAtWork{peer.builder.display_name, active.stage};
  }
  return std::nullopt;
}

}  // namespace quorvel::presence
