/*
 * Keeps this instance's presence file current and clears away files other instances left behind.
 * Each tick copies the guarded state into a record, writes it through a temporary file, now and
 * then reaps stale files, and arms a timer that posts the next tick as blocking work. The add and
 * remove methods only change the state, which the following tick publishes. Stopping takes the
 * same mutex as a tick, and once it has marked the instance stopped no tick writes again, so the
 * file can be deleted for good.
 */
#include "presence/heartbeat.hpp"

#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/ulid.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::presence {

namespace fs = std::filesystem;

namespace {

// Twice the 30 s after which peers stop being listed: a record 45 s old is already off the list,
// but its file stays until it is more than 60 s old.
constexpr std::chrono::seconds kStaleAfter{60};

struct PresenceState {
  PeerBuilder builder;
  std::vector<std::string> open_task_ids;
  std::vector<ActiveTask> active_tasks;
  std::vector<std::string> active_chats;
};

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

}  // namespace

// Lives apart from HeartbeatPresence because a posted tick can outlast it. A posted tick holds a
// strong reference, a waiting timer only a weak one.
struct HeartbeatPresence::Shared : std::enable_shared_from_this<HeartbeatPresence::Shared> {
  Shared(platform::Runtime& rt, std::string id, fs::path dir, Options opts, PeerBuilder builder)
      : runtime(rt), session_id(std::move(id)), sessions_dir(std::move(dir)), options(std::move(opts)), timer(rt.io()) {
    state.lock()->builder = std::move(builder);
  }

  platform::Runtime& runtime;
  const std::string session_id;
  const fs::path sessions_dir;
  const Options options;
  // Has its own lock, apart from run_mu, so that adding or removing a task need not wait for a
  // tick's disk work.
  platform::Guarded<PresenceState> state;
  std::atomic<bool> write_failure_reported{false};
  std::mutex run_mu;  // a tick's write and the stop exclude each other
  bool stopped = false;
  unsigned ticks = 0;
  boost::asio::steady_timer timer;  // touched under run_mu

  util::SysTime now() const { return options.now ? options.now() : util::now(); }

  void schedule_tick() {
    // Keeps the object alive until the posted tick has run, even if its owner is destroyed
    // meanwhile.
    auto self = shared_from_this();
    runtime.post_blocking([self] { self->tick(); });
  }

  void tick() {
    std::lock_guard run(run_mu);
    // A tick posted before the stop may run only after it; without this test it would write the
    // deleted file anew.
    if (stopped) return;
    std::optional<PeerPresence> record;
    {
      // The lock is held only while copying and released before the write. If the state is
      // poisoned, nothing is written or reaped, but the timer is still armed below.
      auto access = state.lock();
      if (!access.poisoned()) {
        record = PeerPresence{session_id, access->builder, access->open_task_ids, access->active_tasks,
                              now(), static_cast<std::uint32_t>(::getpid()), presence_host_name(),
                              access->active_chats};
      }
    }
    if (record) {
      if (auto written = write_heartbeat(sessions_dir, session_id, *record); !written) {
        // The flag is never cleared, so only the first failure is reported; later ticks still try
        // to write.
        if (!write_failure_reported.exchange(true)) {
          std::string line = "presence: heartbeat write failed (will not retry log): " + written.error() + "\n";
          std::fwrite(line.data(), 1, line.size(), stderr);
        }
      }
      // Ticks count even when their write failed. With the default of 6, reaping happens on ticks
      // 6, 12 and so on, the first about 50 s after the start. The max turns a setting of 0 into
      // 1, since a remainder by zero is undefined.
      if (++ticks % std::max(1u, options.reap_every) == 0) reap_stale_files(sessions_dir, now());
    }
    // The next tick comes one interval after this one, however late this one was.
    timer.expires_after(options.interval);
    std::weak_ptr<Shared> weak = shared_from_this();
    timer.async_wait([weak](const boost::system::error_code& ec) {
      // An error here means the wait was cancelled. A handler already queued when stop cancels may
      // still arrive without one, and then tick's own test of the stopped flag ends the chain.
      if (ec) return;
      if (auto self = weak.lock()) self->schedule_tick();
    });
  }

  void stop() {
    {
      // Waits for a tick in progress. The file is removed after the lock is released, which is
      // enough: any tick that gets the lock later sees the flag and leaves.
      std::lock_guard run(run_mu);
      if (stopped) return;
      stopped = true;
      timer.cancel();
    }
    (void)util::remove_inside(sessions_dir / (session_id + ".json"));
  }
};

std::string presence_file_text(const PeerPresence& record) {
  // Invalid UTF-8 in a field is replaced rather than making dump throw, so one bad name does not
  // stop the heartbeat.
  return to_json(record).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_heartbeat(const fs::path& sessions_dir, const std::string& session_id, const PeerPresence& record) {
  if (Status made = util::create_dirs_below(sessions_dir.parent_path(), sessions_dir); !made)
    return fail("Failed to create sessions dir: " + made.error());
  std::string text;
  try {
    text = presence_file_text(record);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialise presence: ") + e.what());
  }
  util::AtomicWriteOptions options;
  // The name is fixed for the session, so a temporary file left by a failed rename does not pile
  // up with later ones; after the session ends, reap_stale_files removes it by age.
  options.temp_name = session_id + ".json.tmp";
  options.keep_temp_on_rename_failure = true;
  auto written = util::atomic_write(sessions_dir / (session_id + ".json"), text, options);
  if (!written) {
    const bool rename = written.error().stage == util::AtomicWriteStage::Rename;
    return fail(std::string(rename ? "Failed to rename heartbeat: " : "Failed to write heartbeat tmp: ") +
                written.error().cause);
  }
  return ok();
}

void reap_stale_files(const fs::path& sessions_dir, util::SysTime now) {
  // A committed `.quorvel/sessions` (or `.quorvel`) can be a link to a folder elsewhere: its old
  // files are not ours to clear.
  if (!util::check_quorvel_folder(sessions_dir)) return;
  std::error_code ec;
  fs::directory_iterator it(sessions_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    if (!util::is_valid_utf8(name)) continue;
    std::error_code fec;
    // Tested first and by change time, as a temporary file may hold only part of a record.
    if (ends_with(name, ".tmp")) {
      auto modified = fs::last_write_time(path, fec);
      if (fec) continue;
      const auto when = std::chrono::file_clock::to_sys(modified);
      // A change time ahead of the clock gives no usable age, so the file stays.
      if (when > now) continue;
      // The cast drops fractions: at 60.9 s the file stays, at 61 s it goes. The comparison for
      // records below keeps fractions, so 60.5 s is already too old there.
      if (std::chrono::duration_cast<std::chrono::seconds>(now - when) > kStaleAfter) (void)util::remove_inside(path);
    } else if (ends_with(name, ".json")) {
      if (!it->is_regular_file(fec) || it->is_symlink(fec)) continue;
      auto text = util::read_file_bytes(path);
      if (!text) continue;
      auto record = parse_peer_presence(*text);
      if (!record) continue;
      // This instance's own file gets no exemption; it stays because tick writes it just before
      // reaping.
      if (heartbeat_age(record->last_heartbeat, file_written_at(path), now) > kStaleAfter)
        (void)util::remove_inside(path);
    }
  }
}

std::unique_ptr<HeartbeatPresence> HeartbeatPresence::start(platform::Runtime& runtime, const fs::path& repo,
                                                            PeerBuilder builder, Options options) {
  auto shared = std::make_shared<Shared>(runtime, util::new_ulid(), repo / ".quorvel" / "sessions",
                                         std::move(options), std::move(builder));
  // Cannot move into Shared's constructor: shared_from_this works only once a shared_ptr owns the
  // object.
  shared->schedule_tick();
  return std::unique_ptr<HeartbeatPresence>(new HeartbeatPresence(std::move(shared)));
}

// After an explicit shutdown this does nothing more, as stop returns early on its second call.
HeartbeatPresence::~HeartbeatPresence() { shared_->stop(); }

std::string HeartbeatPresence::session_id() const { return shared_->session_id; }

const fs::path& HeartbeatPresence::sessions_dir() const { return shared_->sessions_dir; }

void HeartbeatPresence::add_active_task(const std::string& task_id, const std::string& stage,
                                        ActiveTaskStatus status) {
  auto access = shared_->state.lock();
  if (access.poisoned()) return;
  // Updating in place keeps one entry per task and its position in the published list.
  for (auto& t : access->active_tasks) {
    if (t.task_id == task_id) {
      t.stage = stage;
      t.status = status;
      return;
    }
  }
  access->active_tasks.push_back({task_id, stage, status});
}

void HeartbeatPresence::remove_active_task(const std::string& task_id) {
  auto access = shared_->state.lock();
  if (access.poisoned()) return;
  std::erase_if(access->active_tasks, [&](const ActiveTask& t) { return t.task_id == task_id; });
}

void HeartbeatPresence::add_active_chat(const std::string& chat_id) {
  auto access = shared_->state.lock();
  if (access.poisoned()) return;
  if (std::ranges::find(access->active_chats, chat_id) == access->active_chats.end())
    access->active_chats.push_back(chat_id);
}

void HeartbeatPresence::remove_active_chat(const std::string& chat_id) {
  auto access = shared_->state.lock();
  if (access.poisoned()) return;
  std::erase(access->active_chats, chat_id);
}

void HeartbeatPresence::shutdown() { shared_->stop(); }

}  // namespace quorvel::presence
