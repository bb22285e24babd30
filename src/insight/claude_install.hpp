#pragma once

// Installing the agent CLI from its vendor's published install script, only when the builder asks
// for it in the page. The script's address is part of the build (never read from a repository),
// must be https, is downloaded to a private file, checked against a checksum when the build has
// one, and run with bash by argument vector under a time limit. When any of that cannot be done
// the builder is shown the command to run instead.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace quorvel::insight {

struct InstallerSource {
  std::string url;                    // https only
  std::optional<std::string> sha256;  // lower-case hex; none when the vendor publishes none
  std::chrono::milliseconds download_limit{std::chrono::seconds(120)};
  std::chrono::milliseconds run_limit{std::chrono::minutes(10)};
};

// The installer this build was configured with (QUORVEL_CLAUDE_INSTALLER_URL, and the checksum from
// the configure setting QUORVEL_CLAUDE_INSTALLER_SHA256 when one was given).
InstallerSource build_installer_source();

// "curl -fsSL <url> | bash": what the failure messages tell the builder to run by hand.
std::string claude_install_command(const std::string& url);

// The installer's bytes, or a transport error ("HTTP request failed: ...") or "HTTP <status>".
using InstallerFetch = std::function<Result<std::string>(const InstallerSource&)>;
Result<std::string> fetch_installer(const InstallerSource& source);

// Errors: "Failed to launch installer: {}", "curl is not installed on this machine. Install curl
// and try again.", "Network error while downloading the installer. Check your connection and try
// again.", "Install failed:\n{}\n\nIf this keeps failing, run from your terminal:\n{}",
// "Install failed with no output. You can run this in your terminal:\n\n{}". On success the
// install directories are put in front of PATH. After a failure PATH is unchanged.
Status install_claude_code(const InstallerSource& source, const InstallerFetch& fetch = fetch_installer);

// Puts "{HOME}/.local/bin", "{HOME}/.claude/local", "{HOME}/.claude/bin" (those that exist and are
// not yet entries) in front of the process's PATH. Nothing without HOME.
void extend_path_with_install_dirs();

}  // namespace quorvel::insight
