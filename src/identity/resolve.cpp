// Resolving who the builder is (start-up task) and which GitHub handle to record for a repository.

#include <exception>

#include "config/config.hpp"
#include "config/github_handle.hpp"
#include "identity/identity.hpp"
#include "identity/sentry_user.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "util/utf8.hpp"

namespace quorvel::identity {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kResolveLogTarget = "quorvel::identity";

// Standard output of a successful run, trimmed; none when blank or not UTF-8.
std::optional<std::string> trimmed_output(const Result<platform::ProcessOutput>& run) {
  // git config exits with a failure code for an unset key, so that ordinary case ends here too,
  // just like a program that could not be started.
  if (!run || !run->success()) return std::nullopt;
  // These values end up in JSON, whose dump throws on invalid UTF-8, so such output is refused at
  // the source.
  if (!util::is_valid_utf8(run->out)) return std::nullopt;
  std::string value = util::trim_copy(run->out);
  if (value.empty()) return std::nullopt;
  return value;
}

// Absent, null, wrongly typed and empty values all count as none, because a profile may leave
// fields such as the name blank. This is laxer than the reading of the cache file, where a wrong
// type is an error.
std::optional<std::string> non_empty_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

bool valid_handle(const std::string& handle) { return config::validate_github_handle(handle).has_value(); }

// An invalid configured handle gives none instead of an error, so the callers go on to their next
// source.
std::optional<GitHubIdentityResponse> configured_handle(const fs::path& repo) {
  auto handle = read_config_github_handle(repo);
  if (handle && valid_handle(*handle)) return GitHubIdentityResponse{*handle, "config"};
  return std::nullopt;
}

// The login part of a GitHub no-reply address: "<id>+<login>@domain" or "<login>@domain".
std::optional<std::string> noreply_login(const std::string& email) {
  // The "@" belongs to the suffix, so a longer domain that merely ends in the same letters does
  // not match.
  const std::string suffix = "@" + std::string(kGithubNoreplyDomain);
  if (!email.ends_with(suffix)) return std::nullopt;
  std::string local = email.substr(0, email.size() - suffix.size());
  auto plus = local.find('+');
  std::string candidate = plus == std::string::npos ? local : local.substr(plus + 1);
  if (!valid_handle(candidate)) return std::nullopt;
  return candidate;
}

}  // namespace

// Reads the global configuration only, so a name set for one repository does not change who the
// builder is.
std::optional<std::string> run_git_config(const std::string& key) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"config", "--global", key};
  return trimmed_output(platform::run_process(spec));
}

// Without --global, git applies its usual precedence: the repository's own value wins, and the
// global one is seen when the repository sets none.
std::optional<std::string> read_git_config_local(const fs::path& repo, const std::string& key) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", repo.string(), "config", key};
  return trimmed_output(platform::run_process(spec));
}

// Each failure, from a missing gh to a timeout or unusable JSON, gives none, so callers can simply
// try the next source. Only the login is required.
std::optional<BuilderIdentity> try_resolve_github(std::chrono::milliseconds timeout) {
  platform::ProcessSpec spec;
  spec.program = "gh";
  spec.args = {"api", "user", "--jq", "{login, name, email, avatar_url}"};
  // gh reaches the network and may run git: never wait for a prompt, never hang the caller.
  platform::never_ask(spec);
  spec.timeout = timeout;
  auto text = trimmed_output(platform::run_process(spec));
  if (!text) return std::nullopt;
  json value;
  try {
    value = json::parse(*text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto login = non_empty_string(value, "login");
  if (!login) return std::nullopt;
  BuilderIdentity identity;
  auto name = non_empty_string(value, "name");
  // Has to run before the next statement moves login away. An account "octo" without a name is
  // displayed as "octo".
  identity.display_name = name ? *name : *login;
  identity.login = std::move(login);
  identity.email = non_empty_string(value, "email");
  identity.avatar_url = non_empty_string(value, "avatar_url");
  identity.resolved_at = util::now();
  identity.source = IdentitySource::Github;
  return identity;
}

std::optional<std::string> read_config_github_handle(const fs::path& repo) {
  auto config = config::read_raw_config_from_path(repo / ".quorvel");
  if (!config || !config->user || !config->user->github_handle) return std::nullopt;
  std::string handle = util::trim_copy(*config->user->github_handle);
  if (handle.empty()) return std::nullopt;
  return handle;
}

// Takes a cached login whatever its age, since this path must not reach the network to renew it.
std::optional<GitHubIdentityResponse> resolve_github_identity_core(const fs::path& repo) {
  if (auto configured = configured_handle(repo)) return configured;
  if (auto path = default_identity_path()) {
    auto cached = read_cached_identity(*path);
    // The source test matters: a git-config identity stores git's user.name as its login, and that
    // need not be a GitHub account.
    if (cached && cached->source == IdentitySource::Github && cached->login && valid_handle(*cached->login))
      return GitHubIdentityResponse{*cached->login, "gh-api"};
  }
  if (auto name = read_git_config_local(repo, "user.name"); name && valid_handle(*name))
    return GitHubIdentityResponse{*name, "git-user-name"};
  if (auto email = read_git_config_local(repo, "user.email"))
    if (auto login = noreply_login(*email)) return GitHubIdentityResponse{*login, "git-user-email"};
  return std::nullopt;
}

std::optional<GitHubIdentityResponse> resolve_github_identity_active(const fs::path& repo,
                                                                     std::chrono::milliseconds gh_timeout) {
  // Asked first so that a configured handle spares the wait for gh.
  if (auto configured = configured_handle(repo)) return configured;
  if (auto github = try_resolve_github(gh_timeout); github && github->login && valid_handle(*github->login))
    return GitHubIdentityResponse{*github->login, "gh-api"};
  // Without a usable answer from gh, the cached login and the git settings still get their turn.
  // The configured handle is looked up once more on the way.
  return resolve_github_identity_core(repo);
}

BuilderIdentity resolve_startup_identity(const std::optional<fs::path>& identity_path, util::SysTime now,
                                         std::chrono::milliseconds gh_timeout) {
  if (!identity_path) {
    observability::log::warn(kResolveLogTarget, "identity: HOME not set; using in-memory device-id fallback");
    return fallback_device_id();
  }
  // Kept beyond the age check, because the login and alias flag of an outdated record are still
  // compared below. With a limit of 86400 seconds, a record exactly that old is still used and one
  // a second older is resolved again.
  auto cached = read_cached_identity(*identity_path);
  // A resolved_at in the future counts as fresh too.
  if (cached && util::elapsed(cached->resolved_at, now) <= kCacheMaxAge) return std::move(*cached);

  std::optional<BuilderIdentity> resolved = try_resolve_github(gh_timeout);
  if (!resolved) {
    auto name = run_git_config("user.name");
    auto email = run_git_config("user.email");
    if (name || email) {
      BuilderIdentity identity;
      identity.display_name = name ? *name : *email;
      // Stays empty when only the e-mail is set. The name stands in for a login here, and the
      // alias check below and the crash-report id both rely on it.
      identity.login = name;
      identity.email = email;
      identity.resolved_at = now;
      identity.source = IdentitySource::GitConfig;
      resolved = std::move(identity);
    }
  }
  // The anonymous record is also written to the cache, so it counts as fresh and gh is not asked
  // again until it has aged out.
  BuilderIdentity identity = resolved ? std::move(*resolved) : fallback_device_id();

  // The analytics alias was sent for this login; a new login must be aliased again.
  identity.posthog_aliased.reset();
  // If the cached login is "octo" and gh answers "octo", the flag is carried over; for "other" it
  // stays empty. Two empty logins compare equal, so without the source test an anonymous record
  // could inherit the flag.
  if (cached && identity.source != IdentitySource::DeviceId && cached->login == identity.login)
    identity.posthog_aliased = cached->posthog_aliased;

  // A failed write is only logged: the identity is still good for this run, and a later start
  // resolves it again.
  if (auto written = write_identity(*identity_path, identity); !written)
    observability::log::warn(kResolveLogTarget, "identity: failed to persist cache", {{"error", written.error()}});
  return identity;
}

void resolve_identity_async(std::shared_ptr<platform::shell::AppHandle> app,
                            std::function<void(const BuilderIdentity&)> hand_off) {
  // The body runs git and gh: the blocking pool, so no runtime worker waits on them.
  platform::Runtime::global().post_blocking([app = std::move(app), hand_off = std::move(hand_off)] {
    // Nothing may escape into the pool. An exception from an earlier step also skips the steps
    // after it, so in that case the event is not emitted.
    try {
      BuilderIdentity identity = resolve_startup_identity(default_identity_path(), util::now());
      observability::sentry::set_user(sentry_user_from_identity(identity));
      // Calling an empty std::function throws, which would end in the catch below and suppress the
      // event.
      if (hand_off) hand_off(identity);
      // Announced last: whoever waits for it (a window, a test about to end the process) finds
      // the task's work done, never a hash still being computed while the process exits.
      (void)app->emit(kIdentityResolvedEvent, json::parse(to_file_json(identity).dump()));
    } catch (...) {
      observability::log::error(kResolveLogTarget, "identity: resolution failed",
                 {{"error", platform::describe_exception(std::current_exception())}});
    }
  });
}

}  // namespace quorvel::identity
