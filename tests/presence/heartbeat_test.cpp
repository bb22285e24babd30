/*
 * Checks the presence files through which running instances show themselves to each other. A
 * HeartbeatPresence rewrites its own JSON file on an interval, removes stale files every so many
 * beats, and deletes its file at shutdown; other functions list and reap what is in the folder.
 * The time is handed in, so ages are exact to the nanosecond, while the work of the beats happens
 * in the background and is awaited by polling. Two ages matter: the heartbeat inside a file and
 * the file's own change time.
 */
#include "presence/heartbeat.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "presence/event_payload.hpp"
#include "support/fixtures.hpp"
#include "util/file_text.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"

namespace {

using namespace quorvel::presence;
using namespace std::chrono_literals;
using quorvel::testing::eventually;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

// The ages in these tests are counted from this fixed moment and not from the real clock.
const quorvel::util::SysTime kNow = *quorvel::util::parse_rfc3339("2026-03-01T12:00:00Z");

PeerBuilder builder() { return {"github", "octo", "Octo Cat", std::nullopt}; }

PeerPresence record_at(const std::string& id, quorvel::util::SysTime beat) {
  return {id, builder(), {}, {}, beat, 7, "box"};
}

// A set-up project: its `.quorvel/` is there (a heartbeat never makes it).
class Heartbeat : public ::testing::Test {
 protected:
  Heartbeat() { fs::create_directories(repo.path() / ".quorvel"); }
  std::unique_ptr<HeartbeatPresence> start(HeartbeatPresence::Options options = {}) {
    // Tests that count beats bring their own now; the others share the fixture's clock and can
    // move it.
    if (!options.now) options.now = [this] { return clock.load(); };
    return HeartbeatPresence::start(runtime, repo.path(), builder(), options);
  }
  fs::path file_of(const HeartbeatPresence& p) { return p.sessions_dir() / (p.session_id() + ".json"); }
  // A file that is missing and one that does not parse both give nullopt, so callers can simply
  // poll until a record appears.
  std::optional<PeerPresence> read(const HeartbeatPresence& p) {
    auto text = quorvel::util::read_file_bytes(file_of(p));
    if (!text) return std::nullopt;
    auto parsed = parse_peer_presence(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
  }

  TempDir repo;
  // Atomic because the test changes it while a beat may be reading it on another thread.
  std::atomic<quorvel::util::SysTime> clock{kNow};
  // Members are destroyed in reverse order, so being last means the runtime goes first, while the
  // clock and the folder its work uses still exist.
  quorvel::platform::Runtime runtime{2, 2};
};

TEST_F(Heartbeat, WritesAtOnceAndThenEveryInterval) {
  auto p = start({.interval = 30ms});
  EXPECT_TRUE(quorvel::util::is_ulid(p->session_id()));
  // The id is also the file's name; comparing it with its upper-case copy rules out lower-case
  // letters.
  EXPECT_EQ(p->session_id(), quorvel::util::upper_ascii(p->session_id()));
  ASSERT_TRUE(eventually([&] { return read(*p).has_value(); }));
  auto first = *read(*p);
  EXPECT_EQ(first.builder.display_name, "Octo Cat");
  EXPECT_EQ(first.last_heartbeat, kNow);
  EXPECT_TRUE(first.open_task_ids.empty());
  // The stamp follows the clock that was handed in, so moving it by 10 s must show in the file at
  // a later beat.
  clock = kNow + 10s;
  EXPECT_TRUE(eventually([&] { auto r = read(*p); return r && r->last_heartbeat == kNow + 10s; }));
  p->shutdown();
}

TEST_F(Heartbeat, TheFileHoldsNoPathsAndIsIndentedJson) {
  // With an hour between beats, the file is written once and does not change while it is examined.
  auto p = start({.interval = 1h});
  ASSERT_TRUE(eventually([&] { return fs::exists(file_of(*p)); }));
  const std::string text = read_file(file_of(*p));
  // Other people's instances read this file, so it must not reveal where the project or the home
  // folder lies.
  EXPECT_EQ(text.find(repo.path().string()), std::string::npos);
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(text.find(home), std::string::npos);
  }
  // This pins the two-space indent and the key order, and the next check that no newline follows
  // the last brace.
  EXPECT_TRUE(text.starts_with("{\n  \"sessionId\": \"" + p->session_id() + "\",\n  \"builder\": {\n    \"source\""));
  EXPECT_TRUE(text.ends_with("}"));
  p->shutdown();
}

TEST_F(Heartbeat, ActiveTasksReachTheFileWithTheNextBeat) {
  auto p = start({.interval = 20ms});
  p->add_active_task("t1", "design", PeerActivityStatus::Running);
  p->add_active_task("t2", "review", PeerActivityStatus::Running);
  p->add_active_task("t1", "implementation", PeerActivityStatus::Idle);  // replaced in place
  auto tasks = [&] {
    auto r = read(*p);
    return r ? r->active_tasks : std::vector<ActiveTask>{};
  };
  // A beat may fall between the calls above; a later one carries them all.
  ASSERT_TRUE(eventually([&] {
    auto now = tasks();
    return now.size() == 2 && now[0].stage == "implementation";
  }));
  EXPECT_EQ(tasks()[0].task_id, "t1");
  EXPECT_EQ(tasks()[0].stage, "implementation");
  EXPECT_EQ(tasks()[0].status, PeerActivityStatus::Idle);
  // Removing an id that is not there does nothing; t2 must survive both removals.
  p->remove_active_task("absent");
  p->remove_active_task("t1");
  ASSERT_TRUE(eventually([&] { return tasks().size() == 1; }));
  EXPECT_EQ(tasks()[0].task_id, "t2");
  p->shutdown();
}

TEST_F(Heartbeat, ShutdownDeletesTheFileAndNoBeatBringsItBack) {
  std::atomic<int> beats{0};
  // The manager asks for the time as it beats, so counting the calls shows that beats are
  // happening.
  auto counting = [&] {
    ++beats;
    return kNow;
  };
  auto p = start({.interval = 2ms, .now = counting});
  ASSERT_TRUE(eventually([&] { return fs::exists(file_of(*p)); }));
  p->shutdown();
  // No polling here: the file has to be gone by the time shutdown returns.
  EXPECT_FALSE(fs::exists(file_of(*p)));
  p->shutdown();  // a second call does nothing
  const int at_shutdown = beats.load();
  // Another manager's beats show time passing; ours writes no more.
  auto other = start({.interval = 2ms, .now = counting});
  ASSERT_TRUE(eventually([&] { return beats.load() >= at_shutdown + 5; }));
  EXPECT_FALSE(fs::exists(file_of(*p)));
  other->shutdown();
}

TEST_F(Heartbeat, AFailingWriteIsReportedOnce) {
  // A plain file in place of the sessions folder makes it impossible to create, so each write
  // fails.
  write_file(repo.path() / ".quorvel/sessions", "a file where the directory should be");
  // Capturing starts before the first beat and ends after shutdown, so no report falls outside it.
  testing::internal::CaptureStderr();
  std::atomic<int> beats{0};
  auto p = start({.interval = 2ms, .reap_every = 6, .now = [&] {
                    ++beats;
                    return kNow;
                  }});
  ASSERT_TRUE(eventually([&] { return beats.load() >= 5; }));
  p->shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "presence: heartbeat write failed (will not retry log): Failed to create sessions dir: ";
  // The first and last match being the same means the line was printed at most once. Both are npos
  // when it is missing, which is why the next check is needed.
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  EXPECT_NE(err.find(line), std::string::npos) << err;
}

TEST_F(Heartbeat, TheSixthBeatReapsStaleFiles) {
  const fs::path dir = repo.path() / ".quorvel/sessions";
  // Two minutes is past the 60 s after which a heartbeat is stale, so the first reaping removes
  // this file.
  ASSERT_TRUE(write_heartbeat(dir, "OLD", record_at("OLD", kNow - 2min)));
  std::atomic<int> beats{0};
  auto p = start({.interval = 5ms, .reap_every = 6, .now = [&] {
                    ++beats;
                    return kNow;
                  }});
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir / "OLD.json"); }));
  // Had the file been removed on an earlier beat, fewer than six calls could have been counted
  // here.
  EXPECT_GE(beats.load(), 6);
  p->shutdown();
}

TEST(ReapStaleFiles, DeletesOnlyWhatWentStale) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // The limit itself still counts as fresh: exactly 60 s stays, and one nanosecond more goes.
  ASSERT_TRUE(write_heartbeat(dir, "EDGE", record_at("EDGE", kNow - 60s)));
  ASSERT_TRUE(write_heartbeat(dir, "GONE", record_at("GONE", kNow - 60s - 1ns)));
  ASSERT_TRUE(write_heartbeat(dir, "FUTURE", record_at("FUTURE", kNow + 1h)));
  write_file(dir / "bad.json", "{ not a record");
  write_file(dir / "other.txt", "x");
  const auto set_mtime = [&](const char* name, std::chrono::milliseconds age) {
    // Writing sets the change time to the real now, so the wanted time has to be set afterwards.
    write_file(dir / name, "x");
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(kNow - age));
  };
  // Temporary files hold no heartbeat to go by, so their change time decides. At 60.5 s one stays
  // and at 61 s it goes, as when whole seconds are compared with 60.
  set_mtime("young.json.tmp", 60500ms);
  set_mtime("old.json.tmp", 61000ms);
  reap_stale_files(dir, kNow);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"EDGE.json", "FUTURE.json", "bad.json", "other.txt", "young.json.tmp"}));
  reap_stale_files(tmp.path() / "missing", kNow);  // nothing to list: no error
}

// A heartbeat ahead of this machine's clock, as a collaborator whose clock runs ahead (or a clock
// set back here) leaves it: listed and kept while its file is still being written, gone once the
// file stopped changing, however far ahead the date inside it.
TEST(ReapStaleFiles, AFutureHeartbeatCountsOnlyWhileItsFileIsWritten) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds beat_ahead;  // lastHeartbeat - now
    std::chrono::seconds file_age;        // now - the file's change time (negative: ahead too)
    bool listed, kept;
  };
  // For a heartbeat that lies ahead, the file's age decides, and listing is stricter than reaping:
  // at 5 s it is listed, at 45 s it is hidden but kept, and at 61 s it is deleted. The last row
  // shows that a heartbeat that is not ahead is judged without the file's age.
  const Case cases[] = {
      {"clock ahead, still writing", 5min, 5s, true, true},
      {"clock ahead, stopped", 5min, 45s, false, true},
      {"clock ahead, stopped long ago", 5min, 61s, false, false},
      {"year 2099, stopped long ago", 73 * 365 * 24h, 3600s, false, false},
      {"file dated ahead as well", 1h, -30s, true, true},
      {"a beat now, file dated long ago", 0s, 3600s, true, true},  // the beat alone counts
  };
  TempDir tmp;
  const fs::path dir = tmp.path();
  for (const Case& c : cases) {
    // The row's position in the array gives the ids S0 to S5, and the loop below works them out in
    // the same way.
    const std::string id = std::string("S") + std::to_string(&c - cases);
    ASSERT_TRUE(write_heartbeat(dir, id, record_at(id, kNow + c.beat_ahead)));
    fs::last_write_time(dir / (id + ".json"), std::chrono::file_clock::from_sys(kNow - c.file_age));
  }
  std::set<std::string> listed;
  // Listing comes before reaping, so a peer that is absent was left out by the listing's own rule
  // and not because its file had already gone.
  for (const auto& peer : build_event_payload(dir, "", kNow).peers) listed.insert(peer.session_id);
  reap_stale_files(dir, kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("S") + std::to_string(&c - cases);
    EXPECT_EQ(listed.contains(id), c.listed);
    EXPECT_EQ(fs::exists(dir / (id + ".json")), c.kept);
  }
}

// Files other instances wrote, as the file watcher reads them for the peer event.
TEST(PeerFiles, HostileFilesAreSkippedAndNeverPrintedRaw) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  ASSERT_TRUE(write_heartbeat(dir, "GOOD", record_at("GOOD", kNow)));
  // Behind 1 MiB of spaces stands a good record, and JSON allows the spaces, so it is the size
  // that has to keep this file out.
  write_file(dir / "huge.json", std::string(1 << 20, ' ') + quorvel::testing::read_file(dir / "GOOD.json"));
  write_file(dir / "ctrl.json", "{\"sessionId\":\"C\x1b[2J\",\"x\":\x01}");
  // The record is complete except for control characters in the display name, and the last check
  // wants it reported as malformed.
  auto with_ctrl = record_at("CTRL", kNow);
  with_ctrl.builder.display_name = "Eve\x1b]0;owned\x07";
  write_file(dir / "ctrl2.json", presence_file_text(with_ctrl));
  write_file(dir / "path.json", "/home/someone/.ssh/id_rsa");
  // Were the link followed, GOOD would be listed twice.
  fs::create_symlink(dir / "GOOD.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);  // reading it would block
  // Here the content is good and the name holds a control character, which must not reach the
  // messages either.
  write_file(dir / "bell\x07.json", quorvel::testing::read_file(dir / "GOOD.json"));

  testing::internal::CaptureStderr();
  auto peers = read_all_peers(dir);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].session_id, "GOOD");
  // Sent to a terminal raw, such bytes could clear the screen or change its title, so newline is
  // the only one allowed below 0x20.
  for (char c : err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << err;
  EXPECT_NE(err.find("skipping malformed " + (dir / "ctrl2.json").string()), std::string::npos) << err;
}

}  // namespace

// A heartbeat far in the past or future, as another instance (or someone's edit) may have left it:
// outside the span a time can hold it is malformed; inside it, it is merely stale.
TEST(PeerFiles, HeartbeatsAtExtremeDatesNeitherOverflowNorShow) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string good = presence_file_text(record_at("S", kNow));
  const auto with_beat = [&](const std::string& beat) {
    std::string text = good;
    const std::string now_text = "2026-03-01T12:00:00Z";
    // This relies on the writer printing kNow in exactly this form; in any other, find would
    // return npos and replace would throw.
    text.replace(text.find(now_text), now_text.size(), beat);
    return text;
  };
  // Signed 64-bit nanoseconds around 1970 reach from 1677-09-21 00:12:43.1 to 2262-04-11
  // 23:47:16.9. So 00:12:44 just fits and 00:12:42 does not, and the same goes for 23:47:16 and
  // the next midnight.
  const char* beats[] = {"1700-01-01T00:00:00Z", "1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z",
                         "2262-04-12T00:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
                         "1677-09-21T00:12:42Z"};
  // The date goes into the file name, so the names left at the end tell which dates were reaped.
  for (const char* beat : beats) write_file(dir / (std::string("at-") + beat + ".json"), with_beat(beat));

  testing::internal::CaptureStderr();
  // Only the last one a time can hold reads: a future beat, shown as ever.
  const auto peers = build_event_payload(dir, "", kNow).peers;
  EXPECT_EQ(peers.size(), 1u);
  // A plain subtraction would overflow for the old dates: from 1700 to 2026 is 326 years, and
  // 64-bit nanoseconds hold about 292.
  reap_stale_files(dir, kNow);
  // The captured text is dropped; capturing only keeps the expected complaints out of the test
  // output.
  testing::internal::GetCapturedStderr();
  // The past ones that a time holds went stale and were reaped; the rest do not read and stay.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"at-2262-04-11T23:47:16Z.json", "at-2262-04-12T00:00:00Z.json",
                                         "at-9999-12-31T23:59:59Z.json", "at-0001-01-01T00:00:00Z.json",
                                         "at-1677-09-21T00:12:42Z.json"}));
}
