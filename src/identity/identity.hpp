#pragma once

// Who the builder at this machine is: a GitHub account when `gh` is signed in, else the name and
// e-mail address of the global git configuration, else an anonymous "Local builder". Cached per
// user in ~/.quorvel/identity.json.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::identity {

// GitHub's no-reply e-mail domain: local parts "<id>+<login>" or "<login>".
inline constexpr std::string_view kGithubNoreplyDomain = "users.noreply.github.com";
// A cached identity older than this is resolved again at start-up.
inline constexpr std::chrono::seconds kCacheMaxAge{86400};
// `gh` reaches the network: the start-up task gives it this long, the page's command less.
inline constexpr std::chrono::seconds kStartupGhTimeout{20};
inline constexpr std::chrono::seconds kCommandGhTimeout{5};
inline constexpr const char* kIdentityResolvedEvent = "quorvel:identity-resolved";

enum class IdentitySource { Github, GitConfig, DeviceId };

struct BuilderIdentity {
  std::string display_name;
  std::optional<std::string> login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  util::SysTime resolved_at{};
  IdentitySource source = IdentitySource::DeviceId;
  std::optional<bool> posthog_aliased;
};

// "github", "git_config", "device_id" (the file's spelling).
const char* source_file_name(IdentitySource source);
// "github", "git-config", "device-id" (the page's and presence's spelling).
const char* source_display_name(IdentitySource source);

// The form of identity.json and of the event payload: keys source, login, display_name, email,
// avatar_url, resolved_at, posthog_aliased in that order; absent optionals are left out.
nlohmann::ordered_json to_file_json(const BuilderIdentity& identity);
// Reads that form strictly (required keys, no key twice, exact types); the error is the reason.
Result<BuilderIdentity> parse_identity_json(std::string_view text);

// The identity as the page is shown it: all six keys always present, hyphenated source names,
// "+00:00" for UTC.
struct BuilderIdentityResponse {
  std::string source;
  std::optional<std::string> login;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::string resolved_at;

  nlohmann::ordered_json to_json() const;
};
BuilderIdentityResponse to_response(const BuilderIdentity& identity);

// The GitHub handle to record for a repository, and where it came from: "config", "gh-api",
// "git-user-name" or "git-user-email".
struct GitHubIdentityResponse {
  std::string handle;
  std::string source;

  nlohmann::ordered_json to_json() const;
  bool operator==(const GitHubIdentityResponse&) const = default;
};

// $HOME/.quorvel/identity.json; none when HOME is unset, empty or not valid UTF-8.
std::optional<std::filesystem::path> default_identity_path();
// None when the file is missing or unreadable (silently) or malformed (logged).
std::optional<BuilderIdentity> read_cached_identity(const std::filesystem::path& path);
// Writes through the sibling identity.json.tmp, which stays behind when the rename fails.
Status write_identity(const std::filesystem::path& path, const BuilderIdentity& identity);
// "Local builder", resolved now.
BuilderIdentity fallback_device_id();

// Trimmed value of `git config --global <key>` / `git -C <repo> config <key>`; none when git
// fails, the key is unset or the value is blank or not UTF-8.
std::optional<std::string> run_git_config(const std::string& key);
std::optional<std::string> read_git_config_local(const std::filesystem::path& repo, const std::string& key);

// The signed-in `gh` account (`gh api user`), ended when `timeout` passes.
std::optional<BuilderIdentity> try_resolve_github(std::chrono::milliseconds timeout);

// The trimmed, non-empty `user.github_handle` of the repository's configuration (not validated).
std::optional<std::string> read_config_github_handle(const std::filesystem::path& repo);

// First hit of: configured handle, cached GitHub login, git user.name, git user.email at the
// no-reply domain. Never runs `gh`.
std::optional<GitHubIdentityResponse> resolve_github_identity_core(const std::filesystem::path& repo);
// As the core, but asks `gh` (bounded by `gh_timeout`) right after the configured handle.
std::optional<GitHubIdentityResponse> resolve_github_identity_active(
    const std::filesystem::path& repo, std::chrono::milliseconds gh_timeout = kCommandGhTimeout);

// The cached identity, else "Local builder" (not stored).
BuilderIdentityResponse get_builder_identity_core();

// The start-up resolution without its hand-offs: a cache no older than kCacheMaxAge at `now` is
// used as it is; otherwise gh, then git, then "Local builder", which is then written to the cache
// (keeping posthog_aliased while the login stays the same). No path: "Local builder", unwritten.
BuilderIdentity resolve_startup_identity(const std::optional<std::filesystem::path>& identity_path,
                                         util::SysTime now,
                                         std::chrono::milliseconds gh_timeout = kStartupGhTimeout);

// The start-up task: resolves on the runtime's blocking pool, then emits
// "quorvel:identity-resolved" and hands the identity to crash reporting and to `hand_off` (the
// analytics identification, which lives above this layer).
void resolve_identity_async(std::shared_ptr<platform::shell::AppHandle> app,
                            std::function<void(const BuilderIdentity&)> hand_off = {});

}  // namespace quorvel::identity
