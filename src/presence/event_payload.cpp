#include "presence/event_payload.hpp"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "util/file_text.hpp"
#include "util/json_describe.hpp"
#include "util/utf8.hpp"

namespace quorvel::presence {

namespace {

using Json = nlohmann::json;
using util::describe_json_value;
using util::invalid_type;
using util::invalid_value;

constexpr std::chrono::seconds kFreshFor{30};

// ------------------------------------------------------------------------------------------
// Duplicate keys: the DOM keeps only one value per key, so they are caught while parsing.

enum class Ctx { Record, Builder, ActiveTasks, ActiveTask, Other };

bool listed(Ctx ctx, const std::string& key) {
  static const std::set<std::string> record = {"sessionId", "builder", "openTaskIds", "activeTasks",
                                               "lastHeartbeat", "pid", "hostname"};
  static const std::set<std::string> builder = {"source", "login", "displayName", "avatarUrl"};
  static const std::set<std::string> task = {"taskId", "stage", "status"};
  switch (ctx) {
    case Ctx::Record: return record.contains(key);
    case Ctx::Builder: return builder.contains(key);
    case Ctx::ActiveTask: return task.contains(key);
    default: return false;
  }
}

struct Frame {
  bool object;
  Ctx ctx;
  std::string last_key;
  std::set<std::string> keys;
};

// Parses with a check for listed keys given twice. Exceptions stay inside.
Result<Json> parse_checked(std::string_view text) {
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        Ctx ctx = Ctx::Other;
        if (stack.empty()) {
          ctx = Ctx::Record;
        } else if (stack.back().object) {
          if (stack.back().ctx == Ctx::Record && stack.back().last_key == "builder") ctx = Ctx::Builder;
        } else if (stack.back().ctx == Ctx::ActiveTasks) {
          ctx = Ctx::ActiveTask;
        }
        stack.push_back({true, ctx, {}, {}});
        break;
      }
      case Json::parse_event_t::array_start: {
        Ctx ctx = Ctx::Other;
        if (!stack.empty() && stack.back().object && stack.back().ctx == Ctx::Record &&
            stack.back().last_key == "activeTasks")
          ctx = Ctx::ActiveTasks;
        stack.push_back({false, ctx, {}, {}});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!stack.empty() && parsed.is_string()) {
          Frame& f = stack.back();
          f.last_key = parsed.get<std::string>();
          if (listed(f.ctx, f.last_key) && !f.keys.insert(f.last_key).second && !duplicate) duplicate = f.last_key;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  return doc;
}

// ------------------------------------------------------------------------------------------
// Typed reading with the reader's usual fault texts.

std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }

Result<const Json*> required(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(missing(key));
  return &*it;
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(describe_json_value(v), "a string"));
  return v.get<std::string>();
}

Result<std::string> required_string(const Json& obj, const char* key) {
  auto v = required(obj, key);
  if (!v) return fail(v.error());
  return as_string(**v);
}

Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  auto s = as_string(*it);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<PeerBuilder> read_builder(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(describe_json_value(v), "struct PeerBuilder"));
  PeerBuilder b;
  QV_TRY_ASSIGN(b.source, required_string(v, "source"));
  QV_TRY_ASSIGN(b.login, optional_string(v, "login"));
  QV_TRY_ASSIGN(b.display_name, required_string(v, "displayName"));
  QV_TRY_ASSIGN(b.avatar_url, optional_string(v, "avatarUrl"));
  return b;
}

Result<PeerActivityStatus> read_status(const Json& v) {
  auto s = as_string(v);
  if (!s) return fail(s.error());
  if (*s == "running") return PeerActivityStatus::Running;
  if (*s == "awaiting-review") return PeerActivityStatus::AwaitingReview;
  if (*s == "idle") return PeerActivityStatus::Idle;
  return fail("unknown variant `" + *s + "`, expected one of `running`, `awaiting-review`, `idle`");
}

Result<ActiveTask> read_task(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(describe_json_value(v), "struct ActiveTask"));
  ActiveTask t;
  QV_TRY_ASSIGN(t.task_id, required_string(v, "taskId"));
  QV_TRY_ASSIGN(t.stage, optional_string(v, "stage"));
  auto status = required(v, "status");
  if (!status) return fail(status.error());
  QV_TRY_ASSIGN(t.status, read_status(**status));
  return t;
}

Result<std::uint32_t> read_pid(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return fail(invalid_value(describe_json_value(v), "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return fail(invalid_value(describe_json_value(v), "u32"));
  return fail(invalid_type(describe_json_value(v), "u32"));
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
  QV_TRY_ASSIGN(const Json& v, parse_checked(text));
  if (!v.is_object()) return fail(invalid_type(describe_json_value(v), "struct PeerPresence"));
  PeerPresence p;

  QV_TRY_ASSIGN(p.session_id, required_string(v, "sessionId"));

  auto builder = required(v, "builder");
  if (!builder) return fail(builder.error());
  QV_TRY_ASSIGN(p.builder, read_builder(**builder));

  auto open = required(v, "openTaskIds");
  if (!open) return fail(open.error());
  if (!(*open)->is_array()) return fail(invalid_type(describe_json_value(**open), "a sequence"));
  for (const auto& id : **open) {
    auto s = as_string(id);
    if (!s) return fail(s.error());
    p.open_task_ids.push_back(std::move(*s));
  }

  auto active = required(v, "activeTasks");
  if (!active) return fail(active.error());
  if (!(*active)->is_array()) return fail(invalid_type(describe_json_value(**active), "a sequence"));
  for (const auto& item : **active) {
    auto t = read_task(item);
    if (!t) return fail(t.error());
    p.active_tasks.push_back(std::move(*t));
  }

  auto beat = required_string(v, "lastHeartbeat");
  if (!beat) return fail(beat.error());
  auto when = util::parse_rfc3339(*beat);
  if (!when) return fail("invalid date-time `" + *beat + "` for lastHeartbeat");
  p.last_heartbeat = *when;

  auto pid = required(v, "pid");
  if (!pid) return fail(pid.error());
  QV_TRY_ASSIGN(p.pid, read_pid(**pid));

  QV_TRY_ASSIGN(p.hostname, required_string(v, "hostname"));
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
    if (!util::is_valid_utf8(name) || name.size() < 5 || !name.ends_with(".json")) continue;
    auto text = util::read_file_bytes(path);
    if (!text) continue;
    auto peer = parse_peer_presence(*text);
    if (!peer) {
      std::string line = "presence: skipping malformed " + path.native() + ": " + peer.error() + "\n";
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
