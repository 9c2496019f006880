/*
 * Tests the start-up helpers. run_on_config_thread must run work on another thread with at least
 * the configured stack. build_config_or_exit must move a built value back to the caller. Refused
 * thread creation, a failed build and a thrown exception must each end the process with status 101
 * and the expected standard error text.
 */
#include <cerrno>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/native/setup_hook.hpp"
#include "app/native/startup.hpp"
#include "app/native/test_support.hpp"

namespace tarnwick_lib::startup_test {
namespace {

// Takes pthread_create's place and always fails with EAGAIN, whose strerror text the death test
// below matches.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

class Startup : public ::testing::Test {
 protected:
  // Other tests may have started runtime threads; fork only after re-executing.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Startup, ConfigurationRunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  run_on_config_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    // Recorded inside the work, where pthread_self is the new thread, and compared with the
    // caller's id taken before the call.
    other_thread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_TRUE(other_thread);
  // EXPECT_GE rather than EQ accepts a reported stack larger than the one requested.
  EXPECT_GE(stack, kConfigThreadStackBytes);
}

TEST_F(Startup, BuiltConfigurationMovesBack) {
  // A unique_ptr cannot be copied, so getting "built" back shows the value was moved out of the
  // configuration thread.
  auto value = build_config_or_exit<std::unique_ptr<std::string>>(
      []() -> platform::Result<std::unique_ptr<std::string>> { return std::make_unique<std::string>("built"); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "built");
}

TEST_F(Startup, NoConfigurationThreadEndsTheProcessWith101) {
  EXPECT_EXIT(run_on_config_thread([] {}, &refuse_thread), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST_F(Startup, FailedConfigurationEndsTheProcessWith101) {
  EXPECT_EXIT(build_config_or_exit<int>([]() -> platform::Result<int> {
                // The expected text is the chain "outer: inner", then a newline and fatal's own
                // line.
                return platform::fail("invalid update endpoint", platform::fail("no host"));
              }),
              ::testing::ExitedWithCode(101),
              "invalid update endpoint: no host\ncreating the application configuration failed");
}

TEST_F(Startup, ConfigurationThatThrowsEndsTheProcessWith101) {
  EXPECT_EXIT(build_config_or_exit<int>([]() -> platform::Result<int> { throw std::runtime_error("bad constant"); }),
              ::testing::ExitedWithCode(101), "bad constant\ncreating the application configuration failed");
}

TEST_F(Startup, SetupHookSucceeds) {
  testing::FakeAppHandle app;
  app.add_window("main");
  auto registered = [](platform::shell::AppHandle&) -> platform::Result<void> { return {}; };
  EXPECT_TRUE(setup_hook(app, {registered, registered}));
}

}  // namespace
}  // namespace tarnwick_lib::startup_test
