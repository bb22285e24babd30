#include "platform/shell/web_view_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace quorvel::platform::shell {

namespace {

// What each asks off: GTK's GL at display open, and the web view's probe of the GL driver for
// sharing frames as DMA-BUF (which only compositing uses).
constexpr std::pair<const char*, const char*> kGlOff[] = {{"GDK_GL", "disable"},
                                                           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
// The variables set, in the order they were set (each then the environment's last entry).
std::vector<std::string> gl_off_set;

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

void keep_gl_off_while_window_opens(const std::filesystem::path& dri) {
  if (!gl_off_set.empty() || gpu_available(dri)) return;
  for (const auto& [name, value] : kGlOff) {
    if (std::getenv(name) || ::setenv(name, value, 1) != 0) continue;
    gl_off_set.push_back(std::string(name) + "=" + value);
  }
}

void window_opened() {
  while (!gl_off_set.empty()) {
    char** last = environ;
    while (last && *last && last[1]) ++last;
    const std::string& entry = gl_off_set.back();
    if (!last || !*last || *last != entry) break;
    ::unsetenv(entry.substr(0, entry.find('=')).c_str());
    gl_off_set.pop_back();
  }
  gl_off_set.clear();
}

bool ReloadBudget::allow_reload(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= window_) ends_.pop_front();
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) <= limit_;
}

}  // namespace quorvel::platform::shell
