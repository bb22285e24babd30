#pragma once

// The builder's consent that the agent CLI may use this system's MCP tools without asking. It is
// remembered in <HOME>/.quorvel/mcp-consent.json and kept in line with the agent CLI's own user
// settings, which the builder may also edit by hand: whenever the status is computed, a rule
// removed there turns a grant into a revocation, and a rule added there turns "not asked" into a
// grant.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::mcp_consent {

enum class McpConsentState { NotAsked, Granted, Declined, Revoked };

const char* state_name(McpConsentState state);  // "not-asked", "granted", "declined", "revoked"

struct McpConsent {
  McpConsentState status = McpConsentState::NotAsked;
  std::optional<std::string> granted_at;  // "grantedAt", only when granted
  std::optional<std::string> revoked_at;  // "revokedAt", only when revoked
  // "skipPromptSetByGrant": the grant itself switched on the agent CLI's pre-accepted
  // bypass-permissions mode, so revoking switches it off again (and only then).
  bool skip_prompt_set_by_grant = false;
  // "trustedByGrant": repositories the consent marked trusted in the agent CLI's own records
  // (they were not before), so revoking withdraws exactly those marks.
  std::vector<std::string> trusted_by_grant;
};

struct McpConsentStatus {
  McpConsentState status = McpConsentState::NotAsked;
  bool claude_code_detected = false;
  bool wildcard_present = false;
  bool settings_writable = false;

  // {"status", "claudeCodeDetected", "wildcardPresent", "settingsWritable"} in that order.
  nlohmann::ordered_json to_json() const;
};

// HOME, or "HOME environment variable is not set" (also when it is not valid UTF-8).
Result<std::filesystem::path> home_path();

// `which claude` ran and succeeded.
bool detect_claude_code();

// The consent file; missing, unreadable or malformed reads as "not asked".
McpConsent read_consent(const std::filesystem::path& home);

// Pretty JSON, two-space indent, no final line feed, written in place.
Status write_consent(const std::filesystem::path& home, const McpConsent& consent);

// Reconciles the consent file with the agent CLI's settings and answers the status. Never fails.
McpConsentStatus compute_status(const std::filesystem::path& home, bool claude_code_detected);

// The grant also marks the open project (if any) trusted for the agent CLI; revoking undoes what
// the grant set and nothing else.
Status grant_mcp_consent(state::AppState& state);
Status decline_mcp_consent(state::AppState& state);
Status revoke_mcp_consent(state::AppState& state);

// A project initialised while consent is granted is marked trusted for the agent CLI, and the
// mark is remembered for the revocation; without the grant nothing of the agent CLI's own
// settings is touched. Failures are logged.
void trust_project_under_consent(const std::filesystem::path& home, const std::filesystem::path& repo);

// At start-up: the status is computed (and so the file reconciled) and then discarded.
void reconcile_on_startup();

void emit_mcp_consent(state::AppState& state, const std::string& event);

}  // namespace quorvel::mcp_consent
