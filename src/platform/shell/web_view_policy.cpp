#include "platform/shell/web_view_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorvel::platform::shell {

namespace {

bool software_gl_requested() {
  const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!v) return false;
  std::string_view s = v;
  return !s.empty() && s != "0" && s != "false";
}

}  // namespace

bool gpu_available(const std::filesystem::path& dri) {
  if (software_gl_requested()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

bool ReloadBudget::allow_reload(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= window_) ends_.pop_front();
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) <= limit_;
}

}  // namespace quorvel::platform::shell
