// Work left on the process-wide runtime by a test (a queue persisted after a debounce, a flush
// on a timer) must not still run while the process exits: by then the crypto library and other
// globals are torn down and such work crashes, or hangs the sanitizer's report until the test
// times out. The program stops its runtime on its exit path; the test program does it here,
// after the last test.

#include <gtest/gtest.h>

#include "platform/runtime.hpp"

namespace {

class StopRuntimeAtExit : public testing::Environment {
 public:
  void TearDown() override { quorvel::platform::Runtime::global().shutdown(); }
};

[[maybe_unused]] testing::Environment* const kStopRuntime = testing::AddGlobalTestEnvironment(new StopRuntimeAtExit);

}  // namespace
