#include "mcp_consent/consent.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/claude_permissions.hpp"
#include "observability/log.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp_consent {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace record = util::record;
using record::Write;

namespace {

constexpr const char* kTarget = "quorvel::mcp_consent";

fs::path consent_path(const fs::path& home) { return home / ".quorvel" / "mcp-consent.json"; }

std::string now_rfc3339() { return util::format_auto_fraction(util::now()); }

Status read_state(const js::Node& node, McpConsentState& out) {
  return js::read_enum(node, out, {"not-asked", "granted", "declined", "revoked"});
}

record::OJson state_json(const McpConsentState& state) { return state_name(state); }

// The flag is written only when set and the list only when it has entries; null reads as either's
// absence.
constexpr auto kConsent = record::table<McpConsent>(
    "struct McpConsent", record::required("status", &McpConsent::status).read_by(read_state).written_as(state_json),
    record::optional("grantedAt", &McpConsent::granted_at, Write::WhenSet),
    record::optional("revokedAt", &McpConsent::revoked_at, Write::WhenSet),
    record::optional("skipPromptSetByGrant", &McpConsent::skip_prompt_set_by_grant, Write::WhenSet)
        .read_by(record::null_as_default),
    record::optional("trustedByGrant", &McpConsent::trusted_by_grant, Write::WhenSet).read_by(record::null_as_default));

}  // namespace

const char* state_name(McpConsentState state) {
  switch (state) {
    case McpConsentState::NotAsked: return "not-asked";
    case McpConsentState::Granted: return "granted";
    case McpConsentState::Declined: return "declined";
    case McpConsentState::Revoked: return "revoked";
  }
  return "not-asked";
}

nlohmann::ordered_json McpConsentStatus::to_json() const {
  nlohmann::ordered_json j;
  j["status"] = state_name(status);
  j["claudeCodeDetected"] = claude_code_detected;
  j["wildcardPresent"] = wildcard_present;
  j["settingsWritable"] = settings_writable;
  return j;
}

Result<fs::path> home_path() {
  const char* home = std::getenv("HOME");
  if (!home || !util::is_valid_utf8(home)) return fail("HOME environment variable is not set");
  return fs::path(home);
}

bool detect_claude_code() {
  platform::ProcessSpec spec;
  spec.program = "which";
  spec.args = {"claude"};
  auto out = platform::run_process(spec);
  return out && out->success();
}

McpConsent read_consent(const fs::path& home) {
  auto text = util::read_text_file(consent_path(home));
  if (!text) return {};
  auto doc = js::parse(*text);
  if (!doc) return {};
  McpConsent consent;
  if (!record::read(*doc, consent, kConsent)) return {};
  return consent;
}

Status write_consent(const fs::path& home, const McpConsent& consent) {
  const fs::path dir = home / ".quorvel";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create " + dir.string() + ": " + util::os_error(ec.value()));
  std::string text;
  try {
    text = record::write(consent, kConsent).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Failed to serialize mcp-consent.json: ") + e.what());
  }
  // Replaced whole, never left torn (the per-user files are rewritten atomically).
  if (auto written = util::atomic_write_text(consent_path(home), text); !written)
    return fail("Failed to write mcp-consent.json: " + written.error());
  return ok();
}

McpConsentStatus compute_status(const fs::path& home, bool claude_code_detected) {
  auto wildcard = config::is_user_claude_mcp_wildcard_present(home);
  McpConsentStatus status;
  status.claude_code_detected = claude_code_detected;
  status.settings_writable = static_cast<bool>(wildcard);
  status.wildcard_present = wildcard && *wildcard;

  McpConsent consent = read_consent(home);
  if (consent.status == McpConsentState::Granted && status.settings_writable && !status.wildcard_present) {
    // The rule was removed outside the application.
    consent.status = McpConsentState::Revoked;
    consent.revoked_at = now_rfc3339();
    consent.granted_at.reset();
    (void)write_consent(home, consent);
  } else if (consent.status == McpConsentState::NotAsked && status.wildcard_present) {
    // The rule was added outside the application.
    consent.status = McpConsentState::Granted;
    consent.granted_at = now_rfc3339();
    consent.revoked_at.reset();
    (void)write_consent(home, consent);
  }
  status.status = consent.status;
  return status;
}

Status grant_mcp_consent(state::AppState& state) {
  auto home = home_path();
  if (!home) return fail(home.error());
  if (auto added = config::ensure_user_claude_mcp_permissions(*home); !added) return added;

  const McpConsent previous = read_consent(*home);
  auto already = config::is_claude_bypass_permissions_accepted(*home);
  const bool switching_on = already && !*already;
  bool set_now = false;
  // Noted before the mode is switched on: a run killed in between still leaves the record that
  // lets a revocation switch it off again. Without that record the mode is left alone.
  Status noted = ok();
  if (switching_on && !previous.skip_prompt_set_by_grant) {
    McpConsent intent = previous;
    intent.skip_prompt_set_by_grant = true;
    noted = write_consent(*home, intent);
  }
  if (!noted)
    observability::log::warn(kTarget, "Failed to pre-accept bypass-permissions mode", {{"error", noted.error()}});
  else if (auto accepted = config::ensure_claude_bypass_permissions_accepted(*home); !accepted)
    observability::log::warn(kTarget, "Failed to pre-accept bypass-permissions mode", {{"error", accepted.error()}});
  else
    set_now = switching_on;

  McpConsent consent;
  consent.status = McpConsentState::Granted;
  consent.granted_at = now_rfc3339();
  // An earlier grant that set the mode keeps that memory while the mode is still on.
  consent.skip_prompt_set_by_grant = set_now || (previous.skip_prompt_set_by_grant && already && *already);
  consent.trusted_by_grant = previous.trusted_by_grant;
  if (auto written = write_consent(*home, consent); !written) return written;
  if (auto repo = state.get_repo_path()) trust_project_under_consent(*home, *repo);
  emit_mcp_consent(state, "mcp.consent_granted");
  return ok();
}

void trust_project_under_consent(const fs::path& home, const fs::path& repo) {
  McpConsent consent = read_consent(home);
  if (consent.status != McpConsentState::Granted) return;
  auto already = config::is_claude_directory_trusted(home, repo);
  if (!already) {
    observability::log::warn(kTarget, "Failed to read the agent CLI's trust of the repository", {{"error", already.error()}});
    return;
  }
  if (*already) return;  // the builder's own mark: never ours to withdraw
  // Noted before the mark is set, so that a run killed in between leaves no mark that a
  // revocation would not know to withdraw. Without that record the mark is not set.
  const std::string key = util::lossy_utf8(repo.native());
  const bool noted_before =
      std::find(consent.trusted_by_grant.begin(), consent.trusted_by_grant.end(), key) != consent.trusted_by_grant.end();
  if (!noted_before) {
    consent.trusted_by_grant.push_back(key);
    if (auto written = write_consent(home, consent); !written) {
      observability::log::warn(kTarget, "Failed to remember the trust set by the consent", {{"error", written.error()}});
      return;
    }
  }
  if (auto trusted = config::ensure_claude_directory_trusted(home, repo); !trusted) {
    observability::log::warn(kTarget, "Failed to mark repo root as trusted in ~/.claude.json", {{"error", trusted.error()}});
    if (!noted_before) {
      std::erase(consent.trusted_by_grant, key);
      (void)write_consent(home, consent);
    }
  }
}

Status decline_mcp_consent(state::AppState& state) {
  auto home = home_path();
  if (!home) return fail(home.error());
  McpConsent consent;
  consent.status = McpConsentState::Declined;
  const McpConsent previous = read_consent(*home);
  consent.skip_prompt_set_by_grant = previous.skip_prompt_set_by_grant;
  consent.trusted_by_grant = previous.trusted_by_grant;
  if (auto written = write_consent(*home, consent); !written) return written;
  emit_mcp_consent(state, "mcp.consent_declined");
  return ok();
}

Status revoke_mcp_consent(state::AppState& state) {
  auto home = home_path();
  if (!home) return fail(home.error());
  const McpConsent previous = read_consent(*home);
  bool still_set = false;
  std::vector<std::string> kept_trust;
  if (previous.skip_prompt_set_by_grant) {
    if (auto undone = config::remove_claude_bypass_permissions_accepted(*home); !undone) {
      observability::log::warn(kTarget, "Failed to withdraw the pre-accepted bypass-permissions mode", {{"error", undone.error()}});
      still_set = true;  // a later revocation tries again
    }
  }
  for (const std::string& repo : previous.trusted_by_grant) {
    if (auto undone = config::remove_claude_directory_trusted(*home, repo); !undone) {
      observability::log::warn(kTarget, "Failed to withdraw the repository's trust", {{"error", undone.error()}});
      kept_trust.push_back(repo);  // a later revocation tries again
    }
  }
  // The rule goes last: until it is gone the next start-up still shows the consent as granted, so
  // a revocation killed part-way is one the builder is offered again, not one that shows as done
  // while the mode or a trust mark it should have withdrawn stays.
  if (auto removed = config::remove_user_claude_mcp_permissions(*home); !removed) return removed;
  McpConsent consent;
  consent.status = McpConsentState::Revoked;
  consent.skip_prompt_set_by_grant = still_set;
  consent.trusted_by_grant = std::move(kept_trust);
  consent.revoked_at = now_rfc3339();
  if (auto written = write_consent(*home, consent); !written) return written;
  emit_mcp_consent(state, "mcp.consent_revoked");
  return ok();
}

void reconcile_on_startup() {
  auto home = home_path();
  if (!home) {
    std::fprintf(stderr, "Warning: skipping MCP consent reconciliation: HOME is not set\n");
    return;
  }
  (void)compute_status(*home, detect_claude_code());
}

void emit_mcp_consent(state::AppState& state, const std::string& event) {
  state::track_from_state(state, event, {{"surface", "mcp"}});
}

}  // namespace quorvel::mcp_consent
