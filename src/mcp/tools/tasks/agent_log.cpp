/*
 * Answers a client's request for a task's latest agent output. The handler lists the matching
 * files newest first, reads the front one, strips it and then cuts it to the requested tail.
 * Cutting and counting share one line splitter, so the line count in the answer's header agrees
 * with the text below it.
 */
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

// The lines are views into the text, so its storage must outlive them. "a\nb\n" gives a and b,
// while "a\n\n" gives a and an empty line.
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
  // A folder that cannot be opened gives an empty list, and an error midway ends the walk with the
  // entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with("agent-") || !name.ends_with(".log")) continue;
    struct stat st {};
    // For a link this reads the link's own time, so its target does not affect the order.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    found.push_back({it->path(), name, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const LogCandidate& a, const LogCandidate& b) { return a.modified_ns > b.modified_ns; });
  return found;
}

}  // namespace

std::string last_lines(std::string_view text, std::uint64_t count) {
  const auto lines = split_lines(text);
  // With 5 lines and a count of 2 this starts at index 3; a count of 0 starts past the end and
  // gives an empty text. Comparing first keeps the subtraction from wrapping.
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

  // Stripped before the cut, so the tail is taken from the lines the client will see; the header
  // then counts only the lines kept.
  std::string content = strip_terminal_sequences(*text);
  if (tail) content = last_lines(content, static_cast<std::uint64_t>(*tail));
  return text_content(fmt::format("--- {} ({} lines) ---\n\n{}", newest.name, count_lines(content), content));
}

}  // namespace quorvel::mcp::tools
