#include "insight/claude_cli.hpp"

#include <array>

#include "agents/claude_version.hpp"
#include "insight/claude_install.hpp"
#include "platform/login_path.hpp"
#include "util/text_case.hpp"
#include "platform/process.hpp"
#include "util/json_optional.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {

namespace {

constexpr std::size_t kDetailLimit = 400;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

constexpr std::array<std::string_view, 9> kSignInFailurePhrases = {
    "invalid api key", "please run", "sign in", "not authenticated", "unauthorized", "no api key",
    "login required",  "authentication", "401"};

const char* verdict_text(ClaudeVersionVerdict v) {
  switch (v) {
    case ClaudeVersionVerdict::Ok: return "ok";
    case ClaudeVersionVerdict::TooOld: return "tooOld";
    case ClaudeVersionVerdict::Unknown: return "unknown";
  }
  return "unknown";
}

// A stream that is not UTF-8 tells the builder nothing readable: it counts as empty.
std::string utf8_or_empty(std::string bytes) { return util::is_valid_utf8(bytes) ? std::move(bytes) : std::string(); }

}  // namespace

namespace {

bool which_finds_claude() {
  platform::ProcessSpec which;
  which.program = "which";
  which.args = {"claude"};
  auto out = platform::run_process(which);
  return out && out->success();
}

}  // namespace

bool check_claude_installed() {
  if (which_finds_claude()) return true;
  // Installed by hand while the program runs: into one of the installer's folders, or into a
  // folder the builder has since put on the login shell's PATH. Both join this process's PATH,
  // so the agents started afterwards find it too.
  extend_path_with_install_dirs();
  platform::login_path::refresh();
  return which_finds_claude();
}

nlohmann::ordered_json ClaudeVersionCheck::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["verdict"] = verdict_text(verdict);
  out["installed"] = util::optional_text(installed);
  out["minimum"] = minimum;
  return out;
}

ClaudeVersionCheck version_check_of(const std::optional<std::string>& installed) {
  ClaudeVersionCheck check{ClaudeVersionVerdict::Unknown, installed, agents::MIN_CLAUDE_VERSION};
  if (!installed) return check;
  auto triple = agents::parse_version_triple(*installed);
  auto minimum = agents::parse_version_triple(agents::MIN_CLAUDE_VERSION);
  if (!triple || !minimum) return check;
  check.verdict = *triple < *minimum ? ClaudeVersionVerdict::TooOld : ClaudeVersionVerdict::Ok;
  return check;
}

ClaudeVersionCheck check_claude_version() { return version_check_of(agents::detect_claude_code_version()); }

nlohmann::ordered_json ClaudeAuthCheck::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["authenticated"] = authenticated;
  out["reason"] = reason;
  out["detail"] = util::optional_text(detail);
  return out;
}

ClaudeAuthCheck probe_claude_auth(const std::filesystem::path& cwd, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.program = "claude";
  spec.args = {"-p", "ping", "--output-format", "text", "--max-turns", "1"};
  spec.cwd = cwd.empty() ? std::filesystem::path(".") : cwd;
  // Both streams are drained while the probe runs, so a chatty CLI never blocks on a full pipe;
  // at the limit the whole process group (the CLI and anything it started) is ended.
  spec.timeout = limit;
  spec.new_process_group = true;
  auto out = platform::run_process(spec);
  if (!out) return ClaudeAuthCheck{false, "spawn_failed", "Failed to launch claude: " + out.error()};
  if (out->timed_out)
    return ClaudeAuthCheck{false, "timeout", "claude -p ping did not return within 60 seconds"};
  if (out->success()) return ClaudeAuthCheck{true, "ok", std::nullopt};

  const std::string combined = utf8_or_empty(std::move(out->out)) + "\n" + utf8_or_empty(std::move(out->err));
  const std::string lowered = util::unicode_lower(combined);
  bool sign_in = false;
  for (std::string_view phrase : kSignInFailurePhrases)
    if (lowered.find(phrase) != std::string::npos) sign_in = true;
  return ClaudeAuthCheck{false, sign_in ? "unauthenticated" : "unknown", truncate_tail(combined)};
}

std::string truncate_tail(std::string_view text) {
  std::string_view t = util::trim(text);
  if (t.size() <= kDetailLimit) return std::string(t);
  std::size_t start = t.size() - kDetailLimit;
  // Never begin inside a character: skip its continuation bytes.
  while (start < t.size() && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
  return std::string(kEllipsis) + std::string(t.substr(start));
}

}  // namespace quorvel::insight
