#include "presence/event_payload.hpp"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

namespace quorvel::presence {

namespace {

namespace js = util::json_strict;

constexpr std::chrono::seconds kFreshFor{30};
// A presence record is a few hundred bytes; anything far larger is not one and is not read.
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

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

template <class T>
js::FieldReader text_into(T& out) {
  return [&out](const js::Node& n) {
    if constexpr (std::is_same_v<T, std::string>) return read_text(n, out);
    else return read_optional_text(n, out);
  };
}

Status read_status(const js::Node& node, PeerActivityStatus& out) {
  QV_TRY_ASSIGN(std::size_t index, js::read_variant(node, {"running", "awaiting-review", "idle"}));
  out = static_cast<PeerActivityStatus>(index);
  return ok();
}

Status read_task(const js::Node& node, ActiveTask& t) {
  return js::read_object(node, "struct ActiveTask",
                         {js::required_field("taskId", text_into(t.task_id)),
                          js::optional_field("stage", text_into(t.stage)),
                          js::required_field("status", [&t](const js::Node& n) { return read_status(n, t.status); })});
}

Status read_builder(const js::Node& node, PeerBuilder& b) {
  return js::read_object(node, "struct PeerBuilder",
                         {js::required_field("source", text_into(b.source)),
                          js::optional_field("login", text_into(b.login)),
                          js::required_field("displayName", text_into(b.display_name)),
                          js::optional_field("avatarUrl", text_into(b.avatar_url))});
}

Status read_heartbeat(const js::Node& node, util::SysTime& out) {
  QV_TRY_ASSIGN(std::string text, js::read_string(node));
  auto when = util::parse_rfc3339(text);
  if (!when) return fail(js::error_at(node, "invalid value: not an RFC 3339 date-time, expected lastHeartbeat"));
  out = *when;
  return ok();
}

// A fault description as it may be printed: no control characters, bounded length.
std::string printable(std::string_view text) {
  constexpr std::size_t kMax = 300;
  std::string out;
  for (unsigned char c : text.substr(0, kMax)) out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  if (text.size() > kMax) out += "...";
  return out;
}

template <class J>
J peer_json(const PeerPresence& p) {
  auto opt = [](const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); };
  J builder = J::object();
  builder["source"] = p.builder.source;
  builder["login"] = opt(p.builder.login);
  builder["displayName"] = p.builder.display_name;
  builder["avatarUrl"] = opt(p.builder.avatar_url);
  J tasks = J::array();
  for (const auto& t : p.active_tasks) {
    J task = J::object();
    task["taskId"] = t.task_id;
    task["stage"] = opt(t.stage);
    task["status"] = status_text(t.status);
    tasks.push_back(std::move(task));
  }
  J out = J::object();
  out["sessionId"] = p.session_id;
  out["builder"] = std::move(builder);
  out["openTaskIds"] = p.open_task_ids;
  out["activeTasks"] = std::move(tasks);
  out["lastHeartbeat"] = util::format_auto_fraction(p.last_heartbeat);
  out["pid"] = p.pid;
  out["hostname"] = p.hostname;
  return out;
}

}  // namespace

const char* status_text(PeerActivityStatus status) {
  switch (status) {
    case PeerActivityStatus::Running: return "running";
    case PeerActivityStatus::AwaitingReview: return "awaiting-review";
    case PeerActivityStatus::Idle: return "idle";
  }
  return "running";
}

Result<PeerPresence> parse_peer_presence(std::string_view text) {
  QV_TRY_ASSIGN(const js::Node root, js::parse(text));
  PeerPresence p;
  auto strings = [](std::vector<std::string>& out) {
    return [&out](const js::Node& n) { return js::read_array(n, out, [](const js::Node& item, std::string& s) { return read_text(item, s); }); };
  };
  QV_TRY(js::read_object(
      root, "struct PeerPresence",
      {js::required_field("sessionId", text_into(p.session_id)),
       js::required_field("builder", [&p](const js::Node& n) { return read_builder(n, p.builder); }),
       js::required_field("openTaskIds", strings(p.open_task_ids)),
       js::required_field("activeTasks",
                          [&p](const js::Node& n) { return js::read_array(n, p.active_tasks, read_task); }),
       js::required_field("lastHeartbeat", [&p](const js::Node& n) { return read_heartbeat(n, p.last_heartbeat); }),
       js::required_field("pid", p.pid),
       js::required_field("hostname", text_into(p.hostname))}));
  return p;
}

nlohmann::ordered_json to_json(const PeerPresence& peer) { return peer_json<nlohmann::ordered_json>(peer); }

namespace {
template <class J>
J event_json(const PeerPresenceEvent& event) {
  J peers = J::array();
  for (const auto& p : event.peers) peers.push_back(peer_json<J>(p));
  J out = J::object();
  out["peers"] = std::move(peers);
  return out;
}
}  // namespace

nlohmann::ordered_json to_json(const PeerPresenceEvent& event) { return event_json<nlohmann::ordered_json>(event); }

nlohmann::json to_event_payload(const PeerPresenceEvent& event) { return event_json<nlohmann::json>(event); }

std::vector<PeerPresence> read_all_peers(const std::filesystem::path& sessions_dir) {
  std::vector<PeerPresence> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(sessions_dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    const std::string name = path.filename().native();
    if (!util::is_valid_utf8(name) || has_control_characters(name) || name.size() < 5 || !name.ends_with(".json"))
      continue;
    // Only plain files of a sane size: a link, a pipe or a huge file is not a presence record.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto size = it->file_size(type_ec); type_ec || size > kMaxRecordBytes) continue;
    auto text = util::read_file_bytes(path);
    if (!text) continue;
    auto peer = parse_peer_presence(*text);
    if (!peer) {
      std::string line = "presence: skipping malformed " + path.native() + ": " + printable(peer.error()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      continue;
    }
    out.push_back(std::move(*peer));
  }
  return out;
}

PeerPresenceEvent build_event_payload(const std::filesystem::path& sessions_dir, const std::string& own_session_id,
                                      util::SysTime now) {
  PeerPresenceEvent event;
  for (auto& p : read_all_peers(sessions_dir)) {
    if (!own_session_id.empty() && p.session_id == own_session_id) continue;
    if (now - p.last_heartbeat > kFreshFor) continue;
    event.peers.push_back(std::move(p));
  }
  std::stable_sort(event.peers.begin(), event.peers.end(), [](const PeerPresence& a, const PeerPresence& b) {
    return a.builder.display_name < b.builder.display_name;
  });
  return event;
}

}  // namespace quorvel::presence
