#include "mcp/tools/tasks/agent_log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "mcp/resources/resources.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/handlers.hpp"
#include "state/app_state.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace fs = std::filesystem;

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes of the UTF-8 character starting with `lead` (1 for anything that is not a lead byte).
std::size_t utf8_width(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

struct LogCandidate {
  fs::path path;
  std::string name;
  std::int64_t modified_ns = 0;
};

// "agent-*.log" entries of the task directory; an entry whose own metadata (links not followed)
// cannot be read is left out, one without a modification time counts as made at the epoch.
std::vector<LogCandidate> agent_log_candidates(const fs::path& dir) {
  std::vector<LogCandidate> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with("agent-") || !name.ends_with(".log")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    found.push_back({it->path(), name, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const LogCandidate& a, const LogCandidate& b) { return a.modified_ns > b.modified_ns; });
  return found;
}

}  // namespace

std::string strip_terminal_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c != kEsc) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == ']') {  // operating-system command, up to BEL or ESC
      std::size_t j = i + 2;
      while (j < n && text[j] != kBel && text[j] != kEsc) ++j;
      if (j == n) break;
      if (text[j] == kBel) i = j + 1;
      else i = (j + 1 < n && text[j + 1] == '\\') ? j + 2 : j + 1;
      continue;
    }
    if (kind == '[') {  // control sequence, up to its final letter
      std::size_t j = i + 2;
      while (j < n && !is_ascii_letter(text[j])) ++j;
      if (j == n) break;
      i = j + 1;
      continue;
    }
    i += 1 + std::min(utf8_width(static_cast<unsigned char>(kind)), n - i - 1);
  }
  return out;
}

std::string last_lines(std::string_view text, std::uint64_t count) {
  const auto lines = split_lines(text);
  const std::size_t first = count < lines.size() ? lines.size() - static_cast<std::size_t>(count) : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::size_t count_lines(std::string_view text) { return split_lines(text).size(); }

ToolOutcome handle_read_agent_log(ToolCall& call) {
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(call.args(), "task_id"));
  const std::optional<std::int64_t> tail = opt_int_arg(call.args(), "tail_lines");
  QV_TRY_ASSIGN(const fs::path dir, get_task_dir(call.state(), task_id));

  const auto candidates = agent_log_candidates(dir);
  if (candidates.empty()) return fail(fmt::format("No agent log found for task {}", task_id));
  const LogCandidate& newest = candidates.front();
  // A log is read only inside .quorvel/ (a committed link cannot expose another file) and only
  // up to the cap.
  auto text = resources::read_text_within(dir.parent_path().parent_path(), newest.path, kAgentLogMaxBytes);
  if (!text) return fail("Failed to read agent log: " + text.error());

  std::string content = strip_terminal_sequences(*text);
  if (tail) content = last_lines(content, static_cast<std::uint64_t>(*tail));
  return text_content(fmt::format("--- {} ({} lines) ---\n\n{}", newest.name, count_lines(content), content));
}

}  // namespace quorvel::mcp::tools
