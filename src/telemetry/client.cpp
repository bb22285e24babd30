/*
 * Queues usage events in memory, mirrors them to a file shared with other windows and posts them
 * in batches; it also fetches feature flags and caches them on disk. A tracked event joins the
 * queue and is saved after a short delay; a successful flush removes it and remembers its uuid
 * until the file has been rewritten without it. `mu_` guards the state shared between threads and
 * is released before requests and file writes. Background work holds weak pointers, so waiting
 * tasks do not keep the client alive.
 */
#include "telemetry/client.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "build_info.hpp"
#include "observability/log.hpp"
#include "platform/http_client.hpp"
#include "platform/runtime.hpp"
#include "telemetry/properties.hpp"
#include "telemetry/user_files.hpp"
#include "util/file_text.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"

namespace quorvel::telemetry {

namespace fs = std::filesystem;
namespace log = observability::log;

namespace {

constexpr const char* kTarget = "quorvel::telemetry";

// In minimal mode `track` drops every other event for good; none is held back for later.
bool kept_in_minimal_mode(const std::string& event) {
  return event == "app.updated" || event == "session.started" || event == "session.ended";
}

// Checks only the length of a ULID and for letters and digits, so an upper-case id passes too. The
// cast matters because isalnum is undefined for negative char values.
bool valid_device_id(std::string_view text) {
  return text.size() == 26 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string user_agent() { return std::string(kLib) + "/" + build_info::version; }

// Every failure gives an empty object, so `flags_` holds an object from the start.
nlohmann::json load_cached_flags(const fs::path& home_dir) {
  const fs::path path = home_dir / kFlagsFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return nlohmann::json::object();
  auto text = util::read_text_file(path);
  if (!text) {
    log::warn(kTarget, "Failed to read feature-flags.json", {{"error", text.error()}});
    return nlohmann::json::object();
  }
  auto flags = nlohmann::json::parse(*text, nullptr, false);
  if (flags.is_discarded() || !flags.is_object()) {
    log::warn(kTarget, "Corrupted feature-flags.json, starting fresh", {{"error", "not a JSON object"}});
    return nlohmann::json::object();
  }
  return flags;
}

// The queue file's events; none (and the file removed) when it is corrupt.
std::vector<PostHogEvent> read_queue_file(const fs::path& home_dir) {
  // Callers hold the user files lock: this may remove the file, and they write back what it
  // returns.
  const fs::path path = home_dir / kQueueFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto text = util::read_text_file(path);
  if (!text) {
    log::warn(kTarget, "Failed to read telemetry-queue.json", {{"error", text.error()}});
    return {};
  }
  auto queue = parse_queue(*text);
  if (!queue) {
    log::warn(kTarget, "Corrupted telemetry-queue.json, starting fresh", {{"error", queue.error()}});
    // Only text that does not parse costs the file; one that could not be read was left in place
    // above.
    fs::remove(path, ec);
    return {};
  }
  return std::move(*queue);
}

platform::http::Request json_post(const std::string& url, const nlohmann::ordered_json& body,
                                  const ClientOptions& options) {
  platform::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", user_agent()}};
  // Invalid UTF-8 in a property is replaced, where the default handler would throw and lose the
  // whole batch.
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.timeout = options.request_timeout;
  req.connect_timeout = options.connect_timeout;
  req.max_body_bytes = 1 << 20;
  return req;
}

bool success(long status) { return status >= 200 && status <= 299; }

// Runs `fn` at once on the blocking pool and then every `period` after it ended, for as long as
// the client lives.
void every(std::weak_ptr<Client> client, std::chrono::milliseconds period, void (Client::*fn)()) {
  // The next run is timed from the end of this one, so runs of one chain never overlap: a 10 s run
  // with a 60 s period starts about every 70 s.
  platform::Runtime::global().post_blocking([client, period, fn] {
    {
      // The strong reference ends with this block, before the wait is set up. Once the client is
      // gone, the next run finds nothing to lock and the chain stops.
      auto live = client.lock();
      if (!live) return;
      ((*live).*fn)();
    }
    platform::Runtime::global().run_after(period, [client, period, fn] { every(client, period, fn); });
  });
}

}  // namespace

std::string load_or_create_device_id(const fs::path& home_dir) {
  const fs::path path = home_dir / kDeviceIdFile;
  std::string id;
  // One lock spans the read and the write, so two windows starting together settle on the same id
  // instead of each writing its own.
  auto locked = with_user_files_lock(home_dir, [&]() -> Status {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      auto text = util::read_text_file(path);
      if (!text) {
        log::warn(kTarget, "Failed to read device-id, regenerating", {{"error", text.error()}});
      } else if (std::string trimmed = util::trim_copy(*text); valid_device_id(trimmed)) {
        id = trimmed;
        return ok();
      } else {
        log::warn(kTarget, "Corrupted device-id file, regenerating");
      }
    }
    id = util::new_ulid_lower();
    // A failed write is only logged: the new id serves this run, and the next start looks for the
    // file again.
    if (auto written = write_user_file(home_dir, kDeviceIdFile, id); !written)
      log::warn(kTarget, "Failed to write device-id", {{"error", written.error()}});
    return ok();
  });
  if (!locked) {
    log::warn(kTarget, "Failed to write device-id", {{"error", locked.error()}});
    // The lock can fail before the callback has run, which leaves `id` empty; an id already chosen
    // is kept.
    if (id.empty()) id = util::new_ulid_lower();
  }
  return id;
}

// None, for a missing or empty login or an unknown source, tells `set_identity` to keep the
// current id. The prefix keeps the same login from two sources apart.
std::optional<std::string> distinct_id_for(const IdentityForAnalytics& identity) {
  if (!identity.login || identity.login->empty()) return std::nullopt;
  // The login is an account name: only its pseudonym leaves the machine.
  const std::string hashed = properties::hash_identifier(*identity.login);
  if (identity.source == "github") return "github:" + hashed;
  if (identity.source == "git_config") return "git-config:" + hashed;
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  std::error_code ec;
  fs::create_directories(options.home_dir, ec);
  if (ec) return fail("Failed to create ~/.quorvel/: " + util::os_error(ec));
  std::shared_ptr<Client> client(new Client(std::move(options)));
  // Taken from the client, since `options` has been moved from.
  const fs::path& home = client->options_.home_dir;
  // Must come before the next line, which creates the file this test looks for.
  client->first_launch_ = !fs::exists(home / kDeviceIdFile, ec);
  client->distinct_id_ = load_or_create_device_id(home);
  client->flags_ = load_cached_flags(home);
  if (client->sending()) {
    // The file stays: it is rewritten from this queue (merged with other windows') as it changes.
    (void)with_user_files_lock(home, [&]() -> Status {
      client->queue_ = read_queue_file(home);
      // Written back at once: events stored without an id get theirs now, so that later merges
      // recognise them.
      if (!client->queue_.empty()) return write_user_file(home, kQueueFile, serialize_queue(client->queue_));
      return ok();
    });
    // `flush` removes events by sequence number, so loaded ones need numbers below those `track`
    // will give out. No lock is needed: no other thread has the client yet.
    for (auto& e : client->queue_) e.seq = client->next_seq_++;
  } else {
    // The builder does not share (or nothing is configured): events kept from a run that did
    // are not sent later either.
    fs::remove(home / kQueueFile, ec);
  }
  return client;
}

void Client::track(const std::string& event, const nlohmann::json& properties) {
  if (!sending()) return;
  nlohmann::json props = properties.is_object() ? properties : nlohmann::json::object();
  if (!props.contains("$lib")) props["$lib"] = kLib;
  if (!props.contains("$lib_version")) props["$lib_version"] = build_info::version;
  // Runs after the defaults are added and before queueing, so the file and the upload both get its
  // result.
  properties::make_shareable(props);
  bool start_flush = false;
  {
    std::lock_guard lk(mu_);
    if (minimal_ && !kept_in_minimal_mode(event)) return;
    // The number is taken under the same lock as the append, which keeps the queue in sequence
    // order. The event keeps the distinct id of this moment, even if the identity changes before
    // it is sent.
    queue_.push_back(PostHogEvent{next_seq_++, new_event_uuid(), event, distinct_id_, event_timestamp(util::now()),
                                  std::move(props)});
    // The oldest events go first: one event over capacity erases exactly the front one.
    if (queue_.size() > kQueueCapacity) queue_.erase(queue_.begin(), queue_.end() - kQueueCapacity);
    start_flush = queue_.size() >= kFlushTrigger && !flush_in_flight_;
  }
  if (start_flush) {
    platform::Runtime::global().post_blocking([client = weak_from_this()] {
      if (auto live = client.lock()) live->flush();
    });
  }
  schedule_persist();
}

void Client::set_minimal_mode(bool minimal) {
  std::lock_guard lk(mu_);
  minimal_ = minimal;
}

std::string Client::current_distinct_id() const {
  std::lock_guard lk(mu_);
  return distinct_id_;
}

bool Client::set_identity(const IdentityForAnalytics& identity) {
  auto next = distinct_id_for(identity);
  if (!next) return false;
  std::string previous;
  {
    std::lock_guard lk(mu_);
    previous = distinct_id_;
    distinct_id_ = *next;
  }
  // An aliased or unchanged identity is adopted without an event. Otherwise the new id is already
  // in place, so "$identify" carries it as its own id and the previous one as "$anon_distinct_id".
  // The lock is released by now because `track` takes it itself.
  if (identity.aliased || previous == *next) return false;
  track("$identify", {{"$anon_distinct_id", previous}});
  return true;
}

void Client::start_background() {
  {
    std::lock_guard lk(mu_);
    if (background_started_ || !sending()) return;
    // Set under the lock, so repeated or simultaneous calls start one pair of chains. A call made
    // while not sending leaves it unset.
    background_started_ = true;
  }
  every(weak_from_this(), options_.flush_period, &Client::flush);
  every(weak_from_this(), options_.poll_period, &Client::fetch_feature_flags);
}

void Client::flush() {
  if (!sending()) return;
  std::vector<PostHogEvent> snapshot;
  {
    std::lock_guard lk(mu_);
    if (queue_.empty() || flush_in_flight_) return;
    flush_in_flight_ = true;
    // Copied, not emptied: if the request fails the events are still queued for the next flush.
    // The flag set above keeps a second flush from sending the same events meanwhile.
    snapshot = queue_;
  }
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (const auto& e : snapshot) batch.push_back(to_json(e));
  auto res = platform::http::send(
      json_post(options_.upload->batch_url(), {{"api_key", options_.upload->api_key}, {"batch", std::move(batch)}}, options_));
  // The queue is in sequence order, so the last number is the highest. If 1 to 5 were sent while 6
  // and 7 arrived, removing up to 5 keeps both new ones.
  const std::uint64_t last = snapshot.back().seq;
  bool sent = false;
  {
    std::lock_guard lk(mu_);
    // Cleared on failure as well, or no later flush would run.
    flush_in_flight_ = false;
    if (!res) {
      log::warn(kTarget, "PostHog batch flush failed", {{"error", res.error()}});
    } else if (!success(res->status)) {
      log::warn(kTarget, "PostHog batch flush returned non-success status", {{"status", std::to_string(res->status)}});
    } else {
      // By sequence number, not by count: events pushed out at capacity meanwhile must not take
      // newer unsent ones with them.
      std::erase_if(queue_, [last](const PostHogEvent& e) { return e.seq <= last; });
      // The file may still hold these events; without their uuids the next merge would take them
      // for another window's and keep them.
      for (const auto& e : snapshot) sent_.insert(e.uuid);
      sent = true;
    }
  }
  if (sent) schedule_persist();
}

void Client::fetch_feature_flags() {
  if (!sending()) return;
  std::string id = current_distinct_id();
  auto res = platform::http::send(
      json_post(options_.upload->decide_url(), {{"api_key", options_.upload->api_key}, {"distinct_id", id}}, options_));
  if (!res) {
    log::warn(kTarget, "Failed to fetch feature flags", {{"error", res.error()}});
    return;
  }
  if (!success(res->status)) {
    log::warn(kTarget, "Feature flags fetch returned non-success status", {{"status", std::to_string(res->status)}});
    return;
  }
  auto answer = nlohmann::json::parse(res->body, nullptr, false);
  if (answer.is_discarded()) {
    log::warn(kTarget, "Failed to parse feature flags response", {{"error", "not JSON"}});
    return;
  }
  if (!answer.is_object()) return;
  auto it = answer.find("featureFlags");
  if (it == answer.end() || !it->is_object()) return;
  // Reached only with a usable answer, so every failure above leaves the earlier flags in force.
  // The result of the file write is ignored: the new flags apply in memory even when they could
  // not be cached.
  nlohmann::json flags = *it;
  (void)with_user_files_lock(options_.home_dir,
                             [&]() -> Status { return write_user_file(options_.home_dir, kFlagsFile, flags.dump()); });
  std::lock_guard lk(mu_);
  flags_ = std::move(flags);
}

void Client::schedule_persist() {
  {
    std::lock_guard lk(mu_);
    // Changes made while a write is pending share it: a hundred events within the delay cause one
    // write.
    if (persist_scheduled_) return;
    persist_scheduled_ = true;
  }
  platform::Runtime::global().run_after(options_.persist_delay, [client = weak_from_this()] {
    platform::Runtime::global().post_blocking([client] {
      if (auto live = client.lock()) live->persist_queue();
    });
  });
}

void Client::persist_queue() {
  if (!sending()) return;
  std::vector<PostHogEvent> mine;
  std::set<std::string> sent;
  {
    std::lock_guard lk(mu_);
    // Cleared in the same locked step as the copy: a change made after it schedules another write,
    // while an earlier one is already in the copy.
    persist_scheduled_ = false;
    mine = queue_;
    sent = sent_;
  }
  // On failure the sent uuids stay, so the next attempt still keeps those events out of the file.
  if (!write_queue_file(mine, sent)) return;
  // The file no longer holds what was sent: nothing to keep out of later merges.
  std::lock_guard lk(mu_);
  // Erases only the uuids in the copy, since a flush may have added others during the write.
  for (const auto& uuid : sent) sent_.erase(uuid);
}

bool Client::write_queue_file(const std::vector<PostHogEvent>& mine, const std::set<std::string>& sent) {
  const fs::path& home = options_.home_dir;
  auto done = with_user_files_lock(home, [&]() -> Status {
    // Other windows keep their events in the same file: keep theirs, replace ours.
    std::set<std::string> ours;
    // With A, B and C in the file, C and D in `mine` and B in `sent`, the result is A, C, D: A
    // belongs to another window, B is dropped, and C comes from memory.
    for (const auto& e : mine) ours.insert(e.uuid);
    std::vector<PostHogEvent> merged;
    std::error_code ec;
    if (fs::exists(home / kQueueFile, ec)) {
      for (auto& e : read_queue_file(home))
        if (!ours.contains(e.uuid) && !sent.contains(e.uuid)) merged.push_back(std::move(e));
    }
    merged.insert(merged.end(), mine.begin(), mine.end());
    // Other windows' events stand in front, so they are the first to go when the merged list is
    // over capacity.
    if (merged.size() > kQueueCapacity) merged.erase(merged.begin(), merged.end() - kQueueCapacity);
    // An empty result removes the file, which readers take as no events, and counts as success so
    // that the sent uuids can be forgotten.
    if (merged.empty()) {
      fs::remove(home / kQueueFile, ec);
      return ok();
    }
    return write_user_file(home, kQueueFile, serialize_queue(merged));
  });
  if (!done) log::warn(kTarget, "Failed to persist telemetry queue", {{"error", done.error()}});
  return done.has_value();
}

// Returns a copy made under the lock, so the caller can go through it while other threads change
// the queue.
std::vector<PostHogEvent> Client::queued() const {
  std::lock_guard lk(mu_);
  return queue_;
}

nlohmann::json Client::feature_flags() const {
  std::lock_guard lk(mu_);
  return flags_;
}

}  // namespace quorvel::telemetry
