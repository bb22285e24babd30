/*
 * Downloads the agent CLI's install script, checks it, runs it with bash and then makes the result
 * reachable through PATH. install_claude_code drives the whole path: address check, fetch,
 * checksum, private file, bash run, PATH update, and a step that fails returns at once with the
 * text to show the builder. The download is a parameter, so a caller can replace fetch_installer
 * with its own source of bytes. The state outside these functions is the process environment,
 * which is changed after bash has exited successfully and is inherited by agents started later.
 */
#include "insight/claude_install.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "build_info.hpp"
#include "util/text_case.hpp"
#include "platform/http_client.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"

// Build configuration, never a repository's shared settings: an address here decides what code
// runs on the builder's machine.
#ifndef QUORVEL_CLAUDE_INSTALLER_URL
#define QUORVEL_CLAUDE_INSTALLER_URL "https://claude.ai/install.sh"
#endif

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

// How install_claude_code tells a transport failure from an HTTP status. fetch_installer hands on
// the client's error text unchanged, so this prefix must keep matching the client's wording.
constexpr std::string_view kTransportFailure = "HTTP request failed";

// Both phrase lists are searched for in lowered text, so a phrase with a capital letter would not
// match. The two forms here are the word orders bash and zsh use.
constexpr std::array<std::string_view, 2> kCurlMissing = {"curl: command not found", "command not found: curl"};
constexpr std::array<std::string_view, 4> kNetworkDown = {"could not resolve host", "connection refused",
                                                          "network is unreachable",
                                                          "temporary failure in name resolution"};

// Gives an empty string when the digest cannot be computed. That differs from a 64-digit checksum,
// so the failure ends as a mismatch instead of a run.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, as checksums are written: the byte 0xaf becomes "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

template <std::size_t N>
bool contains_any(const std::string& lowered, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases)
    if (lowered.find(p) != std::string::npos) return true;
  return false;
}

std::string failed_with(std::string_view why, const std::string& command) {
  return "Install failed:\n" + std::string(why) + "\n\nIf this keeps failing, run from your terminal:\n" + command;
}

// The installer's own failure, judged by standard error, or standard output when standard error
// holds only white space.
std::string judge_failure(const platform::ProcessOutput& out, const std::string& command) {
  // The script's output may hold any bytes, so it is made valid UTF-8 before it is searched and
  // shown.
  const std::string err = util::lossy_utf8(out.err);
  std::string text = util::trim(err).empty() ? util::lossy_utf8(out.out) : err;
  const std::string lowered = util::unicode_lower(text);
  if (contains_any(lowered, kCurlMissing)) return "curl is not installed on this machine. Install curl and try again.";
  if (contains_any(lowered, kNetworkDown))
    return "Network error while downloading the installer. Check your connection and try again.";
  // The message quotes the text in its own letter case; the lowered copy serves the phrase search
  // alone.
  std::string trimmed = util::trim_copy(text);
  if (!trimmed.empty()) return failed_with(trimmed, command);
  return "Install failed with no output. You can run this in your terminal:\n\n" + command;
}

}  // namespace

InstallerSource build_installer_source() {
  InstallerSource source{QUORVEL_CLAUDE_INSTALLER_URL};
  // An empty configure value leaves the checksum unset instead of storing an empty one, which
  // would be compared with the digest like any other.
  if (std::string_view(build_info::claude_installer_sha256).size() > 0) source.sha256 = build_info::claude_installer_sha256;
  return source;
}

std::string claude_install_command(const std::string& url) { return "curl -fsSL " + url + " | bash"; }

Result<std::string> fetch_installer(const InstallerSource& source) {
  platform::http::Request request;
  request.url = source.url;
  request.timeout = source.download_limit;
  auto response = platform::http::send(request);
  if (!response) return fail(response.error());
  // A page sent with an error status has a body too; refusing it here keeps that body from being
  // run as the script.
  if (response->status != 200) return fail("HTTP " + std::to_string(response->status) + " from the installer address");
  return std::move(response->body);
}

Status install_claude_code(const InstallerSource& source, const InstallerFetch& fetch) {
  const std::string command = claude_install_command(source.url);
  if (!source.url.starts_with("https://"))
    return fail(failed_with("this build's installer address is not an https address", command));

  auto script = fetch(source);
  if (!script) {
    // An error such as "HTTP 404 from the installer address" lacks the prefix and is shown in
    // full, with the command to run by hand.
    if (script.error().starts_with(kTransportFailure))
      return fail("Network error while downloading the installer. Check your connection and try again.");
    return fail(failed_with(script.error(), command));
  }
  // sha256_hex writes lower-case digits, so a checksum configured in capitals has to be lowered to
  // compare equal.
  if (source.sha256 && sha256_hex(*script) != util::lower_ascii(*source.sha256))
    return fail(failed_with("the downloaded installer does not match the checksum this build expects", command));

  // A private file, so nobody can change the script between its check and its run.
  auto dir = platform::private_runtime_dir();
  if (!dir) return fail("Failed to launch installer: " + dir.error());
  auto file = platform::PrivateFile::create(*dir, "install.sh", *script);
  if (!file) return fail("Failed to launch installer: " + file.error());

  platform::ProcessSpec spec;
  spec.program = "bash";
  // bash gets the file's path as its argument, so the file needs no execute permission and no text
  // passes through a shell command line.
  spec.args = {(*file)->path().string()};
  spec.stdin_data = std::string();
  spec.timeout = source.run_limit;
  spec.new_session = true;  // no controlling terminal: the installer cannot stop to prompt
  auto out = platform::run_process(spec);
  // Three outcomes are told apart in turn: bash could not be started, it ran out of time, or it
  // ended with a failing status, where its output is judged.
  if (!out) return fail("Failed to launch installer: " + out.error());
  if (out->timed_out) {
    // Whole seconds, rounded down: the default limit of 10 minutes reads "600 seconds".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(source.run_limit).count();
    return fail(failed_with("the installer did not finish within " + std::to_string(seconds) + " seconds", command));
  }
  if (!out->success()) return fail(judge_failure(*out, command));
  extend_path_with_install_dirs();
  return ok();
}

void extend_path_with_install_dirs() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !util::is_valid_utf8(home)) return;
  const char* old_env = std::getenv("PATH");
  const std::string old_path = old_env && util::is_valid_utf8(old_env) ? old_env : "";

  std::vector<std::string> entries;
  // Splits at each colon and keeps empty entries: "/a::/b" gives "/a", "" and "/b". The last piece
  // has no colon after it and ends the loop.
  for (std::size_t start = 0;;) {
    auto colon = old_path.find(':', start);
    entries.push_back(old_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }

  std::string added;
  for (const char* dir : {"/.local/bin", "/.claude/local", "/.claude/bin"}) {
    std::string candidate = std::string(home) + dir;
    // Whole entries are compared, because a plain text search would take "/home/u/.local/bin2" for
    // "/home/u/.local/bin". This also makes a second call add nothing for folders the first one
    // added.
    if (std::find(entries.begin(), entries.end(), candidate) != entries.end()) continue;
    std::error_code ec;
    // Looks at the entry itself and does not follow a link.
    if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
    added += (added.empty() ? "" : ":") + candidate;
  }
  // With HOME "/home/u", PATH "/usr/bin" and only the first and third folder present, PATH becomes
  // "/home/u/.local/bin:/home/u/.claude/bin:/usr/bin". The order of the list is the order of
  // lookup.
  if (!added.empty()) ::setenv("PATH", (added + ":" + old_path).c_str(), 1);
}

}  // namespace quorvel::insight
