#include "platform/shell/web_view_policy.hpp"

#include <dlfcn.h>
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

// The window's process has the web process draw without compositing and takes its frames from
// shared memory; the GL driver it would still load as the web process starts (the software
// rasteriser, with its compiler library: about 20 MiB of this process's memory) serves nothing.
// The dispatch library of EGL reads its list of drivers once, at its first call: made with the
// list emptied, every later EGL call of this process finds no driver. The variable goes at once,
// so the web process, which cannot start without an EGL display, still finds its driver. Without
// that dispatch library the variable means nothing and nothing changes.
void keep_egl_drivers_out_of_this_process() {
  constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  if (std::getenv(kVendorFiles) || ::setenv(kVendorFiles, "/dev/null", 1) != 0) return;
  if (void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL)) {
    using QueryString = const char* (*)(void* display, int name);
    constexpr int kEglExtensions = 0x3055;
    // The client extensions of no display: the one call that reads the list and opens nothing.
    if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) (void)query(nullptr, kEglExtensions);
  }
  ::unsetenv(kVendorFiles);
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
  keep_egl_drivers_out_of_this_process();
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
