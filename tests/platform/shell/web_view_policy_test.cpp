/*
 * Checks how the shell decides whether a GPU can be used, how it holds GL off through environment
 * variables while the window opens, and how often a page may be reloaded. Temporary folders take
 * the place of the device folder. keep_gl_off_while_window_opens and window_opened work as a pair
 * over the process environment, so the tests first pin each variable that could be inherited. The
 * reload budget is handed its times, so nothing has to sleep.
 */
#include "platform/shell/web_view_policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::platform::shell {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

TEST(GpuAvailable, NeedsARenderNodeThatOpensAndNoSoftwareRequest) {
  quorvel::testing::ScopedEnv no_software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  TempDir dri;
  EXPECT_FALSE(gpu_available(dri.path())) << "an empty folder";
  EXPECT_FALSE(gpu_available(dri.path() / "missing"));
  write_file(dri / "card0", "");
  EXPECT_FALSE(gpu_available(dri.path())) << "a display card alone renders nothing for us";
  // An ordinary empty file will do: what counts is the node's name and that it can be opened.
  write_file(dri / "renderD128", "");
  EXPECT_TRUE(gpu_available(dri.path()));

  for (const char* value : {"1", "true"}) {
    quorvel::testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", value);
    EXPECT_FALSE(gpu_available(dri.path())) << value;
  }
  // A value of "0" does not ask for software rendering, so setting the variable is not enough to
  // rule the GPU out.
  quorvel::testing::ScopedEnv hardware("LIBGL_ALWAYS_SOFTWARE", "0");
  EXPECT_TRUE(gpu_available(dri.path()));
}

TEST(GpuAvailable, ARenderNodeThisProcessMayNotOpenDoesNotCount) {
  // Root ignores permission bits, so mode 0 would not keep the file shut.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
  quorvel::testing::ScopedEnv no_software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  TempDir dri;
  write_file(dri / "renderD128", "");
  ::chmod((dri / "renderD128").c_str(), 0);
  EXPECT_FALSE(gpu_available(dri.path()));
}

TEST(KeepGlOffWhileWindowOpens, OnlyWithoutAGpuAndOnlyUntilTheWindowIsOpen) {
  quorvel::testing::ScopedEnv no_software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  quorvel::testing::ScopedEnv no_gdk("GDK_GL", std::nullopt);
  quorvel::testing::ScopedEnv no_dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  quorvel::testing::ScopedEnv no_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt);
  TempDir none;
  keep_gl_off_while_window_opens(none.path());
  // Inherited, it would leave the web process without an EGL driver, and it cannot start without one.
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  ASSERT_NE(std::getenv("GDK_GL"), nullptr);
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  window_opened();
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr) << "the program's children do not inherit it";
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  TempDir gpu;
  write_file(gpu / "renderD128", "");
  // A second round in the same process: nothing remembered from the first may set the variables
  // again once a render node is there.
  keep_gl_off_while_window_opens(gpu.path());
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr) << "a GPU keeps GL";
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  window_opened();
}

TEST(KeepGlOffWhileWindowOpens, LeavesTheBuildersChoiceAndEntriesAddedAfterIt) {
  quorvel::testing::ScopedEnv no_software("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  quorvel::testing::ScopedEnv no_dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  TempDir none;
  {
    // A value that was already there is left alone before and after the window opens. The two
    // variables are handled separately, so the one that was not set is still set and later
    // removed.
    quorvel::testing::ScopedEnv builders("GDK_GL", "egl");
    quorvel::testing::ScopedEnv vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/etc/egl.json");
    keep_gl_off_while_window_opens(none.path());
    EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/etc/egl.json");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1") << "the other is still asked off";
    window_opened();
    EXPECT_STREQ(std::getenv("GDK_GL"), "egl");
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  }
  quorvel::testing::ScopedEnv no_gdk("GDK_GL", std::nullopt);
  // The variable must be absent beforehand, so that the setenv below adds a new entry to the
  // environment and does not just change an old one.
  quorvel::testing::ScopedEnv no_later("QUORVEL_TEST_AFTER_GL", std::nullopt);
  keep_gl_off_while_window_opens(none.path());
  ::setenv("QUORVEL_TEST_AFTER_GL", "1", 1);
  // Because an entry was added since the first call, window_opened leaves both of its own
  // variables in place.
  window_opened();
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable") << "removing it would move a later entry";
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

TEST(ReloadBudget, ReloadsAFewTimesAMinuteThenStops) {
  ReloadBudget budget(3, 60s);
  // Starting an hour past the clock's zero point keeps t0 minus the 60 s span a positive time.
  auto t0 = ReloadBudget::Clock::time_point{} + 1h;
  // Three reloads are allowed in any 60 s: those at 0, 10 and 20 s pass and the one at 30 s is
  // refused. At 85 s the span reaches back to 25 s, so the first three no longer count.
  EXPECT_TRUE(budget.allow_reload(t0));
  EXPECT_TRUE(budget.allow_reload(t0 + 10s));
  EXPECT_TRUE(budget.allow_reload(t0 + 20s));
  EXPECT_FALSE(budget.allow_reload(t0 + 30s)) << "a fourth end within the minute";
  // Once the early ends are more than a minute old, the page is loaded again.
  EXPECT_TRUE(budget.allow_reload(t0 + 85s));
}

}  // namespace
}  // namespace quorvel::platform::shell
