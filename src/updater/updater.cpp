/*
 * Carries an update from a manifest to the replaced program file in three steps joined by a
 * numeric handle. `check` records an offer in `found_`, `download` fetches and verifies its
 * program and stores the bytes in `verified_`, and `install` writes those bytes over the target.
 * The order matters: a handle without an entry from the step before gets kNoUpdateToInstall. `mu_`
 * guards both maps and the handle counter, but is not held during transfers or the file
 * replacement.
 */
#include "updater/updater.hpp"

#include <algorithm>

#include "observability/log.hpp"
#include "platform/http_client.hpp"
#include "updater/install.hpp"
#include "util/url.hpp"

namespace quorvel::updater {

namespace {

constexpr const char* kTarget = "quorvel::updater";

Status refuse_url(const std::string& what, const std::string& url) {
  if (util::is_https_or_loopback_url(url)) return ok();
  return fail("The " + what + " must be fetched over https: " + url);
}

// The version the verified signature names, checked against the release's and the running one.
Result<std::string> check_signed_version(const std::string& trusted_comment, const std::string& release,
                                         const std::string& current) {
  auto named = signed_release_version(trusted_comment);
  if (!named) return fail("The update's signature does not name its version (version:X.Y.Z in its trusted comment)");
  auto signed_version = parse_version(*named);
  auto release_version = parse_version(release);
  // Parsed versions are compared, not their texts, and a text that does not parse on either side
  // is refused as well.
  if (!signed_version || !release_version || *signed_version != *release_version)
    return fail("The update's signature is for version " + *named + ", not for the release's version " + release);
  auto running = parse_version(current);
  // Strictly newer: with 1.4.0 running, a signed 1.4.0 is refused just like 1.3.9. An unreadable
  // running version refuses too, as nothing can be compared with it.
  if (!running || !(*signed_version > *running))
    return fail("Refusing to install " + *named + ": it is not newer than the running version " + current);
  return *named;
}

}  // namespace

// Walks the comment word by word, split at spaces and tabs: "build:7 version:1.4.0" skips the
// first word and gives "1.4.0". The text after the key is not checked here; `check_signed_version`
// parses it.
std::optional<std::string> signed_release_version(std::string_view trusted_comment) {
  constexpr std::string_view kKey = "version:";
  std::optional<std::string> found;
  while (!trusted_comment.empty()) {
    const std::size_t start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t"), trusted_comment.size());
    const std::string_view word = trusted_comment.substr(0, end);
    trusted_comment.remove_prefix(end);
    // A bare "version:" is passed over and does not count as a version named.
    if (!word.starts_with(kKey) || word.size() == kKey.size()) continue;
    if (found) return std::nullopt;  // two versions name none
    found = std::string(word.substr(kKey.size()));
  }
  return found;
}

// A missing or unreadable key does not fail construction: `key_` stays empty, which turns
// `enabled` false, and `key_error_` keeps the reason for `download` to report.
Updater::Updater(Config config) : config_(std::move(config)) {
  if (config_.pubkey.empty()) {
    key_error_ = "no public key is configured";
    return;
  }
  auto key = minisign::parse_public_key(config_.pubkey);
  if (key) {
    key_ = *key;
  } else {
    key_error_ = key.error();
    observability::log::warn(kTarget, "Updates are off: the configured public key cannot be read", {{"error", key.error()}});
  }
}

bool Updater::enabled() const { return !config_.endpoints.empty() && key_.has_value(); }

Result<std::string> Updater::fetch_manifest(const std::string& url) {
  QV_TRY(refuse_url("update manifest", url));
  platform::http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.timeout = config_.manifest_timeout;
  req.connect_timeout = config_.connect_timeout;
  req.follow_redirects = true;
  req.max_body_bytes = config_.max_manifest_bytes;
  QV_TRY_ASSIGN(auto res, platform::http::send(req));
  if (res.status < 200 || res.status > 299)
    return fail("The update manifest could not be fetched: HTTP status " + std::to_string(res.status));
  return std::move(res.body);
}

// Later endpoints are fallbacks for failed fetches only. The first manifest that arrives decides
// the result, so a parse error, an older release or a missing program ends the check there.
Result<std::optional<Update>> Updater::check() {
  // No endpoint or no key: this build does not update itself; that is "no update", not an error.
  if (!enabled()) return std::optional<Update>{};
  auto current = parse_version(config_.current_version);
  if (!current) return fail("The running version " + config_.current_version + " is not a semantic version");

  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    auto text = fetch_manifest(endpoint);
    if (!text) {
      last_error = text.error();
      continue;
    }
    QV_TRY_ASSIGN(auto manifest, parse_manifest(*text, config_.platform));
    // Tested before the bundle, so a release that is not newer gives no update even when it lacks
    // this platform's program.
    if (!(manifest.parsed > *current)) return std::optional<Update>{};
    if (!manifest.bundle)
      return fail("The release " + manifest.version + " has no program for " + config_.platform);
    QV_TRY(refuse_url("update", manifest.bundle->url));
    // Taken only after the network work. Each offer gets a fresh handle and earlier ones stay in
    // `found_`, so a second check does not invalidate a handle already given out.
    std::lock_guard lk(mu_);
    Update up{next_rid_++,       manifest.version, config_.current_version, manifest.pub_date, manifest.notes,
              manifest.bundle->url, manifest.bundle->signature};
    found_[up.rid] = up;
    return std::optional<Update>(up);
  }
  // Reached only when every fetch failed; `enabled` guaranteed at least one endpoint, so the text
  // is the last one's error.
  return fail(last_error);
}

Status Updater::download(std::uint32_t rid, const ProgressFn& progress) {
  std::optional<Update> up;
  {
    std::lock_guard lk(mu_);
    // Copied out so that the long transfer runs without the lock.
    if (auto it = found_.find(rid); it != found_.end()) up = it->second;
  }
  if (!up) return fail(kNoUpdateToInstall);
  // Never fetch, let alone install, what cannot be verified.
  if (!key_) return fail("Updates cannot be installed: " + key_error_);
  QV_TRY(refuse_url("update", up->url));

  platform::http::Request req;
  req.url = up->url;
  req.timeout = config_.download_timeout;
  req.connect_timeout = config_.connect_timeout;
  req.follow_redirects = true;
  req.max_body_bytes = config_.max_bundle_bytes;
  bool started = false;
  // Started goes out once, just before the first chunk, and alone carries the length.
  req.on_progress = [&](std::size_t chunk, std::optional<std::uint64_t> length) {
    if (!progress) return;
    if (!started) {
      started = true;
      progress(Progress{Progress::Kind::Started, length, 0});
    }
    progress(Progress{Progress::Kind::Chunk, std::nullopt, chunk});
  };
  auto res = platform::http::send(req);
  if (!res) return fail("Could not download the update: " + res.error());
  if (res->status < 200 || res->status > 299)
    return fail("Could not download the update: HTTP status " + std::to_string(res->status));
  auto comment = minisign::verify(*key_, res->body, up->signature);
  if (!comment) {
    observability::log::warn(kTarget, "Refused an update whose signature does not verify",
              {{"version", up->version}, {"error", comment.error()}});
    return fail(comment.error() + "; the update was not installed");
  }
  auto signed_version = check_signed_version(*comment, up->version, config_.current_version);
  if (!signed_version) {
    observability::log::warn(kTarget, "Refused an update whose signed version does not fit",
                             {{"version", up->version}, {"error", signed_version.error()}});
    return fail(signed_version.error() + "; the update was not installed");
  }
  if (progress) {
    // No chunk was reported, so Started is sent now with the size received. Finished comes only
    // after both checks passed; a refused download ends without it.
    if (!started) progress(Progress{Progress::Kind::Started, res->body.size(), 0});
    progress(Progress{Progress::Kind::Finished, std::nullopt, 0});
  }
  std::lock_guard lk(mu_);
  verified_[rid] = Verified{std::move(res->body), std::move(*signed_version)};
  return ok();
}

Status Updater::install(std::uint32_t rid) {
  Verified verified;
  {
    std::lock_guard lk(mu_);
    auto bytes = verified_.find(rid);
    if (!found_.contains(rid) || bytes == verified_.end()) return fail(kNoUpdateToInstall);
    // A copy, so the verified bytes remain for another try if replacing the file fails.
    verified = bytes->second;
  }
  if (config_.target.empty())
    return fail("Cannot install the update: the running program's file is unknown on this system");
  QV_TRY(install_program(config_.target, verified.program));
  observability::log::info(kTarget, "Installed an update",
                           {{"version", verified.version}, {"previous", config_.current_version}});
  std::lock_guard lk(mu_);
  // Frees the program's bytes; installing the same handle again needs a new `download`.
  verified_.erase(rid);
  return ok();
}

Status Updater::download_and_install(std::uint32_t rid, const ProgressFn& progress) {
  QV_TRY(download(rid, progress));
  return install(rid);
}

}  // namespace quorvel::updater
