// The main of every test program: runs the tests, then stops the runtime's
// worker threads before static objects are destroyed, so a task still running
// (a producer, a server loop) cannot touch them while the process exits.
#include <gtest/gtest.h>

namespace platform::rt {
// Present only where the runtime is linked in; a test without it has no threads.
[[gnu::weak]] void shutdown();
}  // namespace platform::rt

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (platform::rt::shutdown) platform::rt::shutdown();
  return status;
}
