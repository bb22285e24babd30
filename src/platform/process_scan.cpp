/*
 * Answers two questions from /proc: which processes of a given name work in or below a folder, and
 * when a pid started. The scan resolves the wanted folder once, then filters entries by number, by
 * name and last by working directory, so that link is read only for processes whose name matched.
 * Neither function keeps state between calls.
 */
#include "platform/process_scan.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so /a/bc does not lie within /a/b, while /a/b itself and /a/b/c do.
// The test is purely textual: links must be resolved beforehand.
bool lies_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::vector<ProcessAt> processes_working_in(std::string_view program, const fs::path& dir) {
  std::vector<ProcessAt> found;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(dir, ec);
  if (ec) return found;
  const int self = static_cast<int>(::getpid());
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "self" fails to parse, and "12ab" stops before its end.
    if (parsed != std::errc() || rest != name.data() + name.size() || pid == self) continue;
    std::string comm;
    std::getline(std::ifstream(it->path() / "comm"), comm);
    if (comm != program) continue;
    // Has its own error code, because an error in `ec` would end the loop over all processes.
    std::error_code cwd_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", cwd_ec);
    if (cwd_ec || !lies_within(cwd, root)) continue;
    found.push_back({pid, std::move(cwd)});
  }
  return found;
}

std::optional<std::uint64_t> process_start_ticks(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The program name in parentheses may hold anything, spaces and parentheses too: the fields
  // after it begin past the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  // The start time is the 22nd field; the state was the 3rd.
  std::string field;
  // The first word read here is field 4, so the 19th and last is field 22, which stays in `field`.
  for (int i = 4; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  std::uint64_t ticks = 0;
  auto [end, parsed] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (parsed != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

}  // namespace quorvel::platform
