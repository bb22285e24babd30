/*
 * Follows an update from the signature check to the exchanged program file, using keys made for
 * the test and a release host on loopback. The parts are tested alone first: minisign, version
 * order, the version named in a signature and the permitted addresses. The Updater tests then
 * publish a manifest and a program, call check to obtain a release and its rid, and pass that rid
 * to download_and_install; an install without a downloaded bundle is refused. After each refusal
 * they read the target and look for a saved previous program, since a refused update must leave
 * both as they were.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "observability/test_collector.hpp"
#include "support/fixtures.hpp"
#include "support/minisign_signer.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "util/url.hpp"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;
using testing::Collector;
using testing::MinisignSigner;
using testing::TempDir;

TEST(Minisign, AcceptsOnlyTheSignatureOfTheSameBytesMadeByTheConfiguredKey) {
  MinisignSigner signer, other;
  auto key = minisign::parse_public_key(signer.public_key_config());
  ASSERT_TRUE(key) << key.error();
  // The literal is split because a hex escape takes in all hex digits that follow it: without the
  // break the E of ELF would become part of the number.
  const std::string program = "\x7f" "ELF new program";

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;  // nullptr: verifies
  };
  std::string good = signer.sign_file(program);
  std::string swapped_comment = good;
  // 11 is the length of "timestamp:1", so only the digit in the trusted comment changes. The
  // signature over the program stays valid, and the failure must come from the separate signature
  // that covers the comment.
  swapped_comment.replace(swapped_comment.find("timestamp:1"), 11, "timestamp:2");
  // The cases show that each cause has its own message: a wrong key or an unhashed signature is
  // named as such, while changed bytes and a changed comment share one text.
  const Case cases[] = {
      {"file form", program, good, nullptr},
      {"base64 form", program, signer.signature(program), nullptr},
      {"one byte changed", program + "!", good, "The update's signature does not verify"},
      {"another key", program, other.sign_file(program), "The update's signature was made with another key"},
      {"legacy unhashed", program, signer.sign_file(program, "timestamp:1", "Ed"),
       "The update's signature is not of the prehashed kind"},
      {"trusted comment changed", program, swapped_comment, "The update's signature does not verify"},
      {"not a signature", program, "hello", "The update's signature is not a minisign signature"},
      {"empty", program, "", "The update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    // On success the result is the trusted comment, which can be believed only because it was
    // verified too; the updater takes the release's version from it.
    auto r = minisign::verify(*key, c.data, c.signature);
    if (!c.error) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, "timestamp:1 file:quorvel") << c.name << ": the signed trusted comment comes back";
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(Minisign, ReadsThePublicKeyInEachFormAndRefusesOthers) {
  MinisignSigner signer;
  std::string file = signer.public_key_file();
  // Cuts off the comment line, which leaves the bare key line as the third accepted form.
  std::string line = file.substr(file.find('\n') + 1);
  for (const std::string& form : {file, signer.public_key_config(), line})
    EXPECT_TRUE(minisign::parse_public_key(form)) << form;
  // The second text has the right shape, but AAAA decodes to only three bytes, too few for a key;
  // the last is not base64.
  for (const std::string& bad : {std::string(""), std::string("untrusted comment: x\nAAAA\n"), std::string("zz!")})
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
}

// The real minisign program signs; we verify. Catches any drift from the format it writes.
TEST(Minisign, VerifiesWhatTheMinisignProgramSigns) {
  if (testing::sh("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  testing::write_file(dir / "quorvel", "program bytes");
  // The option -W makes a key without a password; otherwise the program would stop to ask for one.
  ASSERT_EQ(testing::sh("cd " + testing::quote(dir.path()) +
                        " && minisign -G -W -p pk -s sk >/dev/null 2>&1 && minisign -S -s sk -m quorvel >/dev/null 2>&1"),
            0);
  auto key = minisign::parse_public_key(testing::read_file(dir / "pk"));
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(minisign::verify(*key, "program bytes", testing::read_file(dir / "quorvel.minisig")));
  // One letter differs in case, so the check above did not pass merely because the file was
  // readable.
  EXPECT_FALSE(minisign::verify(*key, "program byteS", testing::read_file(dir / "quorvel.minisig")));
}

TEST(UpdateVersions, OrderAsSemanticVersionsAndRefuseOtherText) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  };
  // Numbers are compared as numbers, so 1.10.0 is above 1.9.9 and rc.10 above rc.2. A pre-release
  // comes before its release, and a numeric part before a word, so alpha is above 1. A leading v
  // and the build text after + make no difference.
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1}, {"0.9.2", "0.9.2", 0},      {"v1.0.0", "1.0.0", 0},       {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.5", "1.0.0", 0},
      {"0.9.1", "0.9.2", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto o = *a <=> *b;
    // Reduces the ordering to -1, 0 or 1, so that it can be compared with the table and printed.
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Refused in turn: a missing part, a letter, a leading zero, an empty pre-release, no text and a
  // fourth part.
  for (const char* bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "", "1.2.3.4"}) EXPECT_FALSE(parse_version(bad)) << bad;
}

// The release convention: one word "version:X.Y.Z" in the signed trusted comment.
TEST(UpdateVersions, TheSignedVersionIsTheOneVersionWordOfTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  };
  // A word counts only if it starts with "version:" and has its value attached; spaces and tabs
  // separate words. That is why myversion:1.0.0 and the form with a space after the colon name
  // nothing.
  const Case cases[] = {
      {"version:1.4.0", "1.4.0"},
      {"timestamp:1700000000\tfile:quorvel\tversion:1.4.0-rc.1", "1.4.0-rc.1"},
      {"  version:2.0.0  built on the release machine", "2.0.0"},
      {"timestamp:1700000000\tfile:quorvel\thashed", std::nullopt},  // minisign's default
      {"", std::nullopt},
      {"version:1.0.0 version:2.0.0", std::nullopt},  // two versions name none
      {"myversion:1.0.0", std::nullopt},
      {"version: 1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_release_version(c.comment), c.version) << c.comment;
}

TEST(UpdateUrls, OnlyHttpsOrLoopbackAddresses) {
  for (const char* good : {"https://releases.example/latest.json", "http://127.0.0.1:8080/latest.json",
                           "http://localhost/x", "http://[::1]:9/x", "HTTPS://Example/x"})
    EXPECT_TRUE(util::is_https_or_loopback_url(good)) << good;
  for (const char* bad : {"http://releases.example/latest.json", "http://127.0.0.1.evil.example/x",
                          "http://user@127.0.0.1.evil/x", "ftp://127.0.0.1/x", "file:///tmp/x", "https://"})
    EXPECT_FALSE(util::is_https_or_loopback_url(bad)) << bad;
}

// A release host on loopback: the manifest at /latest.json and the program at /quorvel.
struct ReleaseHost {
  Collector host;
  MinisignSigner signer;
  TempDir prefix;
  // Has to stay below prefix: members are initialised in the order of their declaration, and this
  // one uses prefix.
  fs::path target = prefix / "bin" / "quorvel";

  ReleaseHost() {
    testing::write_file(target, "old program");
    // Sets a known mode, so that the install test can tell whether the new program is still
    // executable.
    fs::permissions(target, fs::perms(0755));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(host.port()) + path; }
  // The signature is passed in and not made here, so a test can publish one that does not match
  // the program. Publishing again replaces both the manifest and the program.
  void publish(const std::string& version, const std::string& program, const std::string& signature) {
    nlohmann::json manifest{{"version", version},
                            {"notes", "Faster task lists."},
                            {"pub_date", "2026-03-05T09:04:07Z"},
                            {"platforms", {{kPlatform, {{"url", url("/quorvel")}, {"signature", signature}}}}}};
    host.route("/latest.json", 200, manifest.dump());
    host.route("/quorvel", 200, program);
  }
  // The running version is fixed at 0.9.2, which is what the versions in the tests below are newer
  // or older than.
  Config config() const {
    return Config{.endpoints = {url("/latest.json")},
                  .pubkey = signer.public_key_config(),
                  .current_version = "0.9.2",
                  .target = target};
  }
};

TEST(Updater, InstallsASignedNewerReleaseKeepingThePreviousProgram) {
  ReleaseHost release;
  const std::string program(300'000, 'n');
  release.publish("0.10.0", program, release.signer.release_signature(program, "0.10.0"));
  Updater updater(release.config());

  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is a newer release.
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.10.0");
  EXPECT_EQ((*found)->current_version, "0.9.2");
  EXPECT_EQ((*found)->body, "Faster task lists.");
  EXPECT_EQ((*found)->date, "2026-03-05T09:04:07Z");

  // Starts out empty, so the comparison below fails if no Started step is reported or if it comes
  // without a length.
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  int finished = 0;
  auto done = updater.download_and_install((*found)->rid, [&](const Progress& p) {
    if (p.kind == Progress::Kind::Started) announced = p.content_length;
    // Adds up the pieces, so the test holds for whatever number of chunks the 300,000 bytes arrive
    // in.
    if (p.kind == Progress::Kind::Chunk) received += p.chunk_length;
    if (p.kind == Progress::Kind::Finished) ++finished;
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(announced, program.size());
  EXPECT_EQ(received, program.size());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(testing::read_file(release.target), program);
  EXPECT_EQ(testing::read_file(release.target.string() + kPreviousSuffix), "old program");
  // The downloaded file must take over the mode of the program it replaces, or the next start
  // would fail.
  EXPECT_EQ(fs::status(release.target).permissions() & fs::perms::all, fs::perms(0755));
  // The handle is spent: installing again needs a new download.
  EXPECT_EQ(updater.install((*found)->rid).error(), kNoUpdateToInstall);
}

TEST(Updater, RefusesABundleWhoseSignatureDoesNotVerifyAndLeavesTheProgramAlone) {
  ReleaseHost release;
  MinisignSigner stranger;
  struct Case {
    const char* name;
    std::string signature;
    const char* error_start;
  };
  const Case cases[] = {
      {"signed by another key", stranger.release_signature("new program", "1.0.0"),
       "The update's signature was made with another key"},
      {"signature of other bytes", release.signer.release_signature("other program", "1.0.0"),
       "The update's signature does not verify"},
      {"no signature at all", "", "The update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    release.publish("1.0.0", "new program", c.signature);
    Updater updater(release.config());
    auto found = updater.check();
    // The check succeeds even with a bad signature; it is judged only once there are downloaded
    // bytes to hold it against.
    ASSERT_TRUE(found && *found) << c.name;
    auto done = updater.download_and_install((*found)->rid, nullptr);
    ASSERT_FALSE(done) << c.name;
    // Only the start is compared, because the updater adds its own ending about the update not
    // being installed.
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.name << ": " << done.error();
    EXPECT_EQ(testing::read_file(release.target), "old program") << c.name;
    EXPECT_FALSE(fs::exists(release.target.string() + kPreviousSuffix)) << c.name;
  }
}

// The manifest is not signed: whoever controls the release host could announce an older, properly
// signed build as a new version. Only the version the signature names counts.
TEST(Updater, RefusesABundleWhoseSignedVersionIsNotTheReleasesOrNotNewer) {
  ReleaseHost release;
  const std::string old_build = "old but signed";
  struct Case {
    const char* name;
    std::string announced;  // the manifest's "version"
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"an older build announced as new", "1.0.0", release.signer.release_signature(old_build, "0.9.1"),
       "The update's signature is for version 0.9.1, not for the release's version 1.0.0"},
      {"the running version announced as new", "1.0.0", release.signer.release_signature(old_build, "0.9.2"),
       "The update's signature is for version 0.9.2, not for the release's version 1.0.0"},
      {"a newer signed version than announced", "1.0.0", release.signer.release_signature(old_build, "1.0.1"),
       "The update's signature is for version 1.0.1, not for the release's version 1.0.0"},
      {"a signature that names no version", "1.0.0", release.signer.signature(old_build),
       "The update's signature does not name its version (version:X.Y.Z in its trusted comment)"},
      {"a signed version that is not a version", "1.0.0", release.signer.signature(old_build, "version:latest"),
       "The update's signature is for version latest, not for the release's version 1.0.0"},
  };
  for (const auto& c : cases) {
    // In each case the bytes and the signature belong together, so the refusal can come only from
    // the version.
    release.publish(c.announced, old_build, c.signature);
    Updater updater(release.config());
    auto found = updater.check();
    ASSERT_TRUE(found && *found) << c.name;
    auto done = updater.download_and_install((*found)->rid, nullptr);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error + "; the update was not installed") << c.name;
    // A refused bundle must not be kept, or a later install with the same rid could still put it
    // in place.
    EXPECT_EQ(updater.install((*found)->rid).error(), kNoUpdateToInstall) << c.name << ": nothing waits to be installed";
    EXPECT_EQ(testing::read_file(release.target), "old program") << c.name;
    EXPECT_FALSE(fs::exists(release.target.string() + kPreviousSuffix)) << c.name;
  }
  // Signed as what the manifest announces, with another spelling of the same version: installed.
  release.publish("v1.0.0", "new program", release.signer.release_signature("new program", "1.0.0+build.7"));
  Updater updater(release.config());
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  auto done = updater.download_and_install((*found)->rid, nullptr);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_file(release.target), "new program");
}

TEST(Updater, FindsNothingForTheSameOrAnOlderVersion) {
  ReleaseHost release;
  // The last one is a pre-release of the running version and so ranks below it.
  for (const char* version : {"0.9.2", "0.9.1", "0.9.2-rc.1"}) {
    release.publish(version, "old", release.signer.signature("old"));
    Updater updater(release.config());
    auto found = updater.check();
    // Having nothing newer is a success with an empty result, not an error.
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
}

TEST(Updater, WithoutAnEndpointOrAKeyThereAreNoUpdatesAndNoRequests) {
  ReleaseHost release;
  release.publish("2.0.0", "new", release.signer.signature("new"));
  Config no_endpoint = release.config();
  no_endpoint.endpoints.clear();
  Config no_key = release.config();
  no_key.pubkey.clear();
  // A key that cannot be read turns updates off just like a missing one, and check still returns
  // without an error.
  Config bad_key = release.config();
  bad_key.pubkey = "not a key";
  for (const Config& config : {no_endpoint, no_key, bad_key}) {
    Updater updater(config);
    EXPECT_FALSE(updater.enabled());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    // No check has handed out a release, so the rid 1 is made up and must be refused like a spent
    // one.
    EXPECT_EQ(updater.download_and_install(1, nullptr).error(), kNoUpdateToInstall);
  }
  // Checked after all three configurations, so a single request from any of them would show up
  // here.
  EXPECT_TRUE(release.host.received().empty());
}

TEST(Updater, ReportsWhatTheBuilderCanActOn) {
  ReleaseHost release;
  {
    // A manifest on a plain-http host elsewhere is never fetched.
    Config config = release.config();
    config.endpoints = {"http://releases.example/latest.json"};
    auto found = Updater(config).check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "The update manifest must be fetched over https: http://releases.example/latest.json");
  }
  {
    // A release without a program for this platform.
    release.host.route("/latest.json", 200, R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})");
    auto found = Updater(release.config()).check();
    ASSERT_FALSE(found);
    // The platform is spelled out in the expected text, so this holds for builds whose kPlatform
    // is linux-x86_64.
    EXPECT_EQ(found.error(), "The release 1.0.0 has no program for linux-x86_64");
  }
  {
    // The program's file is gone (or was never a plain file): the install says so.
    release.publish("1.0.0", "new", release.signer.release_signature("new", "1.0.0"));
    Config config = release.config();
    // The check does not look at the target, so the release is still found and the missing file
    // comes up only during the install.
    config.target = release.prefix / "bin" / "missing";
    Updater updater(config);
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    auto done = updater.download_and_install((*found)->rid, nullptr);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Cannot install the update: the running program's file ")) << done.error();
  }
  {
    release.host.route("/latest.json", 404, "");
    auto found = Updater(release.config()).check();
    ASSERT_FALSE(found);
    // An HTTP error is reported as a failure, so the builder does not mistake an unreachable
    // manifest for being up to date.
    EXPECT_EQ(found.error(), "The update manifest could not be fetched: HTTP status 404");
  }
}

TEST(InstallProgram, EachInstallKeepsTheOneItReplaced) {
  TempDir dir;
  fs::path target = dir / "quorvel";
  testing::write_file(target, "v1");
  ASSERT_TRUE(install_program(target, "v2"));
  ASSERT_TRUE(install_program(target, "v3"));
  EXPECT_EQ(testing::read_file(target), "v3");
  // Only one step back is kept: the second install replaces the saved v1 with v2.
  EXPECT_EQ(testing::read_file(dir / "quorvel.previous"), "v2");
  // Nothing else is left behind in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The program and its predecessor. A temporary file left by either install would make it three.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace quorvel::updater
