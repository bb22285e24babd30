#pragma once

// The self-updater: looks for a newer release in the manifest at the configured endpoint,
// downloads its program, checks the minisign signature against the public key the program was
// built with, and replaces the program file. Without an endpoint or a key there are no updates:
// a check finds nothing and nothing is ever installed.
//
//   updater::Updater up({.endpoints = {...}, .pubkey = ..., .current_version = "0.9.2",
//                        .target = "/opt/quorvel/quorvel"});
//   auto found = up.check();                          // Result<std::optional<Update>>
//   if (found && *found) up.download_and_install((*found)->rid, progress);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "util/result.hpp"

namespace quorvel::updater {

// The release convention: the signature's trusted comment (signed with the program, so the release
// host cannot change it) names the release's version as one word "version:X.Y.Z", e.g.
//   minisign -S -m quorvel -t "version:1.4.0"
// The version written after "version:" when the comment names exactly one; none otherwise.
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// This build's entry in a manifest's "platforms".
inline constexpr const char* kPlatform = "linux-x86_64";
inline constexpr const char* kNoUpdateToInstall = "No update is available to install.";

struct Config {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // minisign public key (file, its Base64, or the key line)
  std::string current_version;
  std::string platform = kPlatform;
  std::filesystem::path target;  // the program file an install replaces
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{600'000};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_bundle_bytes = std::size_t{1} << 30;
};

struct Update {
  std::uint32_t rid = 0;  // the handle the page keeps to download and install this update
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;  // release notes
  std::string url;
  std::string signature;
};

// Download progress, as the page shows it.
struct Progress {
  enum class Kind { Started, Chunk, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Chunk
};
using ProgressFn = std::function<void(const Progress&)>;

class Updater {
 public:
  explicit Updater(Config config);

  // Whether updates can happen at all: an endpoint and a valid public key.
  bool enabled() const;

  // The newest release when it is newer than the running version; none when there is none, or
  // when updates are off. Errors: the manifest could not be fetched or read, or the release has
  // no program for this platform.
  Result<std::optional<Update>> check();

  // Fetches the update's program and verifies its signature; the verified bytes wait for
  // `install`. The version the signature names must be the manifest's and newer than the running
  // one: the manifest is not signed, so whoever controls the release host could otherwise offer
  // an older, properly signed build as new. Errors: kNoUpdateToInstall for an unknown handle,
  // transfer, signature and version errors.
  Status download(std::uint32_t rid, const ProgressFn& progress);
  // Installs a downloaded update whose signature and signed version passed `download`.
  Status install(std::uint32_t rid);
  Status download_and_install(std::uint32_t rid, const ProgressFn& progress);

 private:
  Result<std::string> fetch_manifest(const std::string& url);

  Config config_;
  std::optional<minisign::PublicKey> key_;
  std::string key_error_;
  std::mutex mu_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Update> found_;
  struct Verified {
    std::string program;  // bytes whose signature verified
    std::string version;  // as the signature names it
  };
  std::map<std::uint32_t, Verified> verified_;
};

}  // namespace quorvel::updater
