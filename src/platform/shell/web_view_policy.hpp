#pragma once

// Decisions of the window shell about its web view that need no window: whether the machine can
// render the page on a GPU, and whether a page whose web process ended is loaded again.

#include <chrono>
#include <deque>
#include <filesystem>

namespace quorvel::platform::shell {

// True when the machine has a GPU the web view can render with: a DRM render node under `dri`
// that this process may open, and no request for software GL (LIBGL_ALWAYS_SOFTWARE). Without
// one, the page's terminals keep their DOM renderer: WebGL would run on the software rasteriser.
bool gpu_available(const std::filesystem::path& dri = "/dev/dri");

// Without a GPU, both the window's display and the web view would load the software GL driver
// before the web process starts, only to learn what GL offers; the page is drawn without
// compositing there and uses none of it. Asking both off (GDK_GL=disable,
// WEBKIT_DISABLE_DMABUF_RENDERER=1; a variable the builder set is left as it is) starts the web
// process about 70 ms sooner. This process also keeps EGL's drivers out for good (the web process
// still loads its own). Call while the process has one thread and after its other changes
// to the environment: the variables must be the environment's last entries. `dri` as for
// gpu_available.
void keep_gl_off_while_window_opens(const std::filesystem::path& dri = "/dev/dri");
// Once the window and its web view exist: the variables go again, so nothing the program starts
// inherits them. Each is removed only while it is the last entry, the one removal that moves no
// other entry under a thread reading the environment meanwhile.
void window_opened();

// A page whose web process ended is loaded again at most `limit` times within `window`: a page
// that crashes again at once would otherwise spin.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadBudget(int limit = 3, std::chrono::seconds window = std::chrono::seconds(60))
      : limit_(limit), window_(window) {}

  // Records an end at `now`; true when the page may be loaded again.
  bool allow_reload(Clock::time_point now);

 private:
  int limit_;
  std::chrono::seconds window_;
  std::deque<Clock::time_point> ends_;
};

}  // namespace quorvel::platform::shell
