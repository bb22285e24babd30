#include "platform/process_scan.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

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
    if (parsed != std::errc() || rest != name.data() + name.size() || pid == self) continue;
    std::string comm;
    std::getline(std::ifstream(it->path() / "comm"), comm);
    if (comm != program) continue;
    std::error_code cwd_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", cwd_ec);
    if (cwd_ec || !lies_within(cwd, root)) continue;
    found.push_back({pid, std::move(cwd)});
  }
  return found;
}

}  // namespace quorvel::platform
