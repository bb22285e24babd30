/*
 * Checks how a directory of presence files becomes a sorted list of live peers, and how a single
 * record is parsed and written back. The directory tests build JSON text with one helper, save it
 * into a temporary directory with another, then pass build_event_payload the own session id and a
 * fixed current time, so each record's age is an exact difference. The record tests skip the disk
 * and hand text straight to parse_peer_presence. Both groups rely on the template's exact
 * spelling, because they make broken variants by replacing pieces of it.
 */
#include "presence/event_payload.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::presence::build_event_payload;
using quorvel::presence::parse_peer_presence;
using quorvel::presence::to_json;

namespace {

using quorvel::testing::TempDir;

const quorvel::util::SysTime kPeerNow = *quorvel::util::parse_rfc3339("2026-03-01T12:00:00Z");

// The arguments are pasted in without JSON escaping, so a quote or backslash in them would break
// the record. Changing the spacing or key order here can break the tests that search this text for
// exact fragments.
std::string record(const std::string& session, const std::string& name, quorvel::util::SysTime beat) {
  return R"({
  "sessionId": ")" + session + R"(",
  "builder": {
    "source": "github",
    "login": "octo",
    "displayName": ")" + name + R"(",
    "avatarUrl": null
  },
  "openTaskIds": [],
  "activeTasks": [
    {
      "taskId": "task-a-01hx",
      "stage": "implementation",
      "status": "running"
    }
  ],
  "lastHeartbeat": ")" + quorvel::util::format_auto_fraction(beat) + R"(",
  "pid": 4242,
  "hostname": "box"
})";
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test reads it back.
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps the order of the event's peers, so comparing the result also checks the sorting.
std::vector<std::string> session_ids(const quorvel::presence::PeerPresenceEvent& e) {
  std::vector<std::string> out;
  for (auto& p : e.peers) out.push_back(p.session_id);
  return out;
}

// The age limit includes its edge: 30 s old is kept and 31 s is dropped. A heartbeat 5 s in the
// future counts as fresh, and the .json.tmp file is passed over although its record is valid and
// current.
TEST(PeerPresenceEvent, KeepsFreshPeersOnly) {
  TempDir tmp;
  write(tmp.path() / "OWN.json", record("OWN", "Me", kPeerNow));
  write(tmp.path() / "P10.json", record("P10", "Ten", kPeerNow - 10s));
  write(tmp.path() / "P31.json", record("P31", "Old", kPeerNow - 31s));
  write(tmp.path() / "P30.json", record("P30", "Edge", kPeerNow - 30s));
  write(tmp.path() / "FUT.json", record("FUT", "Future", kPeerNow + 5s));
  write(tmp.path() / "TMP.json.tmp", record("TMP", "Temp", kPeerNow));
  auto e = build_event_payload(tmp.path(), "OWN", kPeerNow);
  EXPECT_EQ(session_ids(e), (std::vector<std::string>{"P30", "FUT", "P10"}));  // by display name
}

TEST(PeerPresenceEvent, WithoutOwnSessionEveryFreshFileIsListed) {
  TempDir tmp;
  write(tmp.path() / "OWN.json", record("OWN", "Me", kPeerNow));
  EXPECT_EQ(session_ids(build_event_payload(tmp.path(), "", kPeerNow)), (std::vector<std::string>{"OWN"}));
}

// The file name does not contain the session id, so the own record can be left out only by reading
// sessionId from its contents.
TEST(PeerPresenceEvent, OwnRecordIsFoundByTheIdInsideTheFile) {
  TempDir tmp;
  write(tmp.path() / "renamed.json", record("OWN", "Me", kPeerNow));
  EXPECT_TRUE(build_event_payload(tmp.path(), "OWN", kPeerNow).peers.empty());
}

// Uppercase A (0x41) sorts before lowercase a (0x61), so b.json comes first, against the order of
// the file names.
TEST(PeerPresenceEvent, SortsByDisplayNameBytewiseAndStably) {
  TempDir tmp;
  write(tmp.path() / "a.json", record("A", "alice", kPeerNow));
  write(tmp.path() / "b.json", record("B", "Alice", kPeerNow));
  auto e = build_event_payload(tmp.path(), "", kPeerNow);
  ASSERT_EQ(e.peers.size(), 2u);
  EXPECT_EQ(e.peers[0].builder.display_name, "Alice");
  EXPECT_EQ(e.peers[1].builder.display_name, "alice");
}

TEST(PeerPresenceEvent, MissingOrEmptyDirectoryGivesNoPeers) {
  TempDir tmp;
  EXPECT_EQ(to_json(build_event_payload(tmp.path() / "nope", "", kPeerNow)).dump(), R"({"peers":[]})");
  EXPECT_EQ(to_json(build_event_payload(tmp.path(), "", kPeerNow)).dump(), R"({"peers":[]})");
}

TEST(PeerPresenceEvent, MalformedFilesAreReportedAndSkipped) {
  TempDir tmp;
  std::string good = record("G", "Good", kPeerNow);
  write(tmp.path() / "good.json", good);
  std::string no_open = good;
  // 18 is the exact length of the removed fragment, comma included; what is left is still valid
  // JSON, so the failure is the missing field and not a syntax error.
  no_open.replace(no_open.find("\"openTaskIds\": [],"), 18, "");
  write(tmp.path() / "no-open.json", no_open);
  std::string bad_status = good;
  bad_status.replace(bad_status.find("\"running\""), 9, "\"busy\"");
  write(tmp.path() / "bad-status.json", bad_status);
  // Capture has to start before the call, since the skipped files are reported on stderr while the
  // payload is being built.
  testing::internal::CaptureStderr();
  auto e = build_event_payload(tmp.path(), "", kPeerNow);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(session_ids(e), (std::vector<std::string>{"G"}));
  EXPECT_NE(err.find("presence: skipping malformed " + (tmp.path() / "no-open.json").string() +
                     ": missing field `openTaskIds`"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("presence: skipping malformed " + (tmp.path() / "bad-status.json").string() + ": "),
            std::string::npos)
      << err;
}

TEST(PeerPresenceRecord, ReadingRules) {
  std::string base = record("S", "N", kPeerNow);
  // Changes the first match in a fresh copy of base. A fragment that is absent makes find return
  // npos and replace throw std::out_of_range, so a stale row fails loudly.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Row {
    const char* name;
    std::string text;
    bool ok;
  };
  // Unlisted keys may appear, even twice, while a repeated listed key is an error at the top level
  // and inside builder. The pid limit is that of 32 unsigned bits: 4294967295 passes and
  // 4294967296 fails.
  const Row rows[] = {
      {"as written", base, true},
      {"extra keys anywhere", with("\"pid\"", "\"extra\": {\"x\": 1}, \"pid\""), true},
      {"duplicate unlisted key", with("\"pid\"", "\"x\": 1, \"x\": 2, \"pid\""), true},
      {"duplicate listed key", with("\"pid\": 4242", "\"pid\": 4242, \"pid\": 1"), false},
      {"duplicate builder key", with("\"source\": \"github\"", "\"source\": \"github\", \"source\": \"x\""), false},
      {"negative pid", with("4242", "-1"), false},
      {"fractional pid", with("4242", "1.5"), false},
      {"pid above u32", with("4242", "4294967296"), false},
      {"largest pid", with("4242", "4294967295"), true},
      {"bad date-time", with(quorvel::util::format_auto_fraction(kPeerNow), "yesterday"), false},
      {"wrong type", with("\"hostname\": \"box\"", "\"hostname\": 7"), false},
      {"trailing text", base + " x", false},
      {"trailing white space", base + " \n", true},
      {"stage absent", with("\"stage\": \"implementation\",", ""), true},
  };
  for (const auto& r : rows) {
    auto p = parse_peer_presence(r.text);
    // The error is read only when parsing failed, because a successful result holds none.
    EXPECT_EQ(p.has_value(), r.ok) << r.name << ": " << (p ? "" : p.error());
  }
}

// Absent login, avatarUrl and stage come back as explicit nulls. The heartbeat is converted to UTC
// with three fraction digits: 14:00:00.5 at +02:00 becomes 12:00:00.500Z.
TEST(PeerPresenceRecord, SerialisesInDeclaredOrderWithNulls) {
  std::string text = R"({"sessionId":"S","builder":{"source":"device-id","displayName":"Local builder"},)"
                     R"("openTaskIds":[],"activeTasks":[{"taskId":"t","status":"idle"}],)"
                     R"("lastHeartbeat":"2026-03-01T14:00:00.5+02:00","pid":1,"hostname":"h"})";
  auto p = parse_peer_presence(text);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(to_json(*p).dump(),
            R"({"sessionId":"S","builder":{"source":"device-id","login":null,"displayName":"Local builder",)"
            R"("avatarUrl":null},"openTaskIds":[],"activeTasks":[{"taskId":"t","stage":null,"status":"idle"}],)"
            R"("lastHeartbeat":"2026-03-01T12:00:00.500Z","pid":1,"hostname":"h"})");
}

}  // namespace
