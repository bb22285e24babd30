#pragma once

// The permission rules we grant the agent CLI, and the writers that put them into its settings
// files: the project's `.claude/settings.json` (tier allow rules and the fixed deny rules), the
// per-user `~/.claude.json` (the repository marked as trusted) and `~/.claude/settings.json` (the
// wildcard rule for our MCP server, and the pre-accepted bypass-permissions mode).
//
// Every rewrite parses the whole document, changes it, and writes it back pretty-printed with
// two-space indentation, keys sorted, no final line feed. A document that cannot be read or parsed
// is never written: the error text is returned for the caller to log.

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::config {

inline constexpr std::array<std::string_view, 16> kTier1ReadInspections = {
    "Bash(git status:*)", "Bash(git log:*)",        "Bash(git diff:*)",      "Bash(git show:*)",
    "Bash(git rev-parse:*)", "Bash(git branch:--show-current)", "Bash(git remote:-v)", "Bash(git remote)",
    "Bash(ls:*)",         "Bash(cat:*)",            "Bash(readlink:*)",      "Bash(pwd:*)",
    "Bash(which:*)",      "Bash(head:*)",           "Bash(tail:*)",          "Bash(wc:*)",
};

inline constexpr std::array<std::string_view, 4> kTier2ScopedFilesystem = {
    "Read(.quorvel/**)", "Edit(.quorvel/**)", "Read(.quorvel-worktrees/**)", "Edit(.quorvel-worktrees/**)"};

inline constexpr std::array<std::string_view, 11> kTier3WorkflowWrites = {
    "Bash(git add:*)",           "Bash(git commit:*)",        "Bash(git push:*)",
    "Bash(git fetch:*)",         "Bash(git checkout:-b*)",    "Bash(git checkout:*)",
    "Bash(git worktree:add*)",   "Bash(git worktree:list*)",  "Bash(git worktree:prune)",
    "Bash(git worktree:move*)",  "Bash(git worktree:remove:*)",
};

inline constexpr std::array<std::string_view, 16> kDenyRules = {
    "Bash(rm:*)",
    "Bash(git reset --hard:*)",
    "Bash(git reset:--hard*)",
    "Bash(git push:--force*)",
    "Bash(git push:-f*)",
    "Bash(git push --force-with-lease:*)",
    "Bash(git branch:-D*)",
    "Bash(git branch:--delete*)",
    "Bash(git clean:-f*)",
    "Bash(git clean:-d*)",
    "Bash(git checkout:--force*)",
    "Bash(git worktree:remove --force*)",
    "Bash(sudo:*)",
    "Bash(curl:*)",
    "Bash(wget:*)",
    "Bash(brew:*)",
};

// The MCP server is known to the agent CLI as `quorvel`; its tools are all named `quorvel_*`.
inline constexpr std::string_view kMcpWildcardRule = "mcp__quorvel__*";
inline constexpr std::string_view kMcpPerToolPrefix = "mcp__quorvel__quorvel_";

// Which tiers of allow rules a project grants (all on when the configuration says nothing).
struct TierSwitches {
  bool tier1 = true;
  bool tier2 = true;
  bool tier3 = true;
};

// The four rule lists as the page is shown them: keys tier1ReadInspections,
// tier2ScopedFilesystem, tier3WorkflowWrites, deny, in that order.
struct PermissionTierRulesResponse {
  std::vector<std::string> tier1_read_inspections;
  std::vector<std::string> tier2_scoped_filesystem;
  std::vector<std::string> tier3_workflow_writes;
  std::vector<std::string> deny;

  nlohmann::ordered_json to_json() const;
};

PermissionTierRulesResponse get_permission_tier_rules();

// <repo>/.claude/settings.json: the enabled tiers' allow rules and all deny rules. Known tier
// rules of switched-off tiers are removed; the builder's own rules are kept.
Status ensure_project_claude_permissions(const std::filesystem::path& repo, TierSwitches tiers);

// <home>/.claude.json: projects.<repo>.hasTrustDialogAccepted = true; whether it is true now (a
// missing file: false); and its removal (the entry's other keys stay; nothing to remove: nothing
// written). Set and removed only through the builder's consent (mcp_consent).
Status ensure_claude_directory_trusted(const std::filesystem::path& home, const std::filesystem::path& repo);
Result<bool> is_claude_directory_trusted(const std::filesystem::path& home, const std::filesystem::path& repo);
Status remove_claude_directory_trusted(const std::filesystem::path& home, const std::filesystem::path& repo);

// <home>/.claude/settings.json: the MCP wildcard rule in permissions.allow (per-tool rules of our
// server are folded into it), its removal, and its detection.
Status ensure_user_claude_mcp_permissions(const std::filesystem::path& home);
Status remove_user_claude_mcp_permissions(const std::filesystem::path& home);
Result<bool> is_user_claude_mcp_wildcard_present(const std::filesystem::path& home);

// <home>/.claude/settings.json: skipDangerousModePermissionPrompt = true.
Status ensure_claude_bypass_permissions_accepted(const std::filesystem::path& home);
// Whether that member is true now (a missing file: false), and its removal (a missing file or
// member: nothing to do).
Result<bool> is_claude_bypass_permissions_accepted(const std::filesystem::path& home);
Status remove_claude_bypass_permissions_accepted(const std::filesystem::path& home);

}  // namespace quorvel::config
