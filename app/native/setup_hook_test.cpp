/*
 * Checks the width conversion over a table of scales, then drives setup_hook against a
 * FakeAppHandle whose recorded calls show what was done to the window. Each service registration
 * is built to log its name and fail on demand. Together they pin the order updater then process,
 * the stop at the first failure before any placement, and that a missing main window or monitor
 * skips placement without an error.
 */
#include "app/native/setup_hook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/native/test_support.hpp"

namespace tarnwick_lib::setup_hook_test {
namespace {

using platform::shell::AppHandle;
using platform::shell::MonitorInfo;
using testing::FakeAppHandle;

// Registrations that log into `log` and fail for the names in `failing`.
ServiceRegistrations services(std::vector<std::string>& log, std::vector<std::string> failing = {}) {
  // The log is captured by reference and the failing names by copy; each registration appends its
  // name before deciding, so a refused service still appears in the log.
  auto one = [&log, failing](std::string name) {
    return [&log, failing, name](AppHandle&) -> platform::Result<void> {
      log.push_back(name);
      for (const auto& f : failing)
        if (f == name) return platform::fail(name + " refused");
      return {};
    };
  };
  return {one("updater"), one("process")};
}

TEST(SetupHook, MainWindowWidthFollowsTheScaleFactor) {
  struct Case {
    double scale;
    std::uint32_t width;
  };
  // 1.25 gives 1280*1.25 = 1600 exactly; 0, -1 and NaN all give 0, and 1e300 lies past the range
  // and clamps to the uint32 maximum.
  const std::vector<Case> cases{{1.0, 1280}, {2.0, 2560}, {1.5, 1920}, {1.25, 1600}, {0.0, 0}, {-1.0, 0},
                                {std::nan(""), 0}, {1e300, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(main_window_width_px(c.scale), c.width) << c.scale;
}

TEST(SetupHook, SizesTheMainWindowToTheFullDisplayHeightAndCentresIt) {
  FakeAppHandle app;
  app.add_window("main");
  // At scale 2.0 the width is 1280*2 = 2560, while the height is the monitor's 1800 as it stands.
  app.monitor = MonitorInfo{2880, 1800, 2.0};
  std::vector<std::string> registered;
  ASSERT_TRUE(setup_hook(app, services(registered)));
  EXPECT_EQ(registered, (std::vector<std::string>{"updater", "process"}));
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"size 2560x1800 main", "center main"}));
}

TEST(SetupHook, AFailedServiceRegistrationIsFatalAndStopsWhatFollows) {
  struct Case {
    std::vector<std::string> failing;
    std::vector<std::string> registered;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"updater"}, {"updater"}, "registering the self-update service failed: updater refused"},
      {{"process"}, {"updater", "process"}, "registering the process service failed: process refused"},
  };
  for (const auto& c : cases) {
    FakeAppHandle app;
    app.add_window("main");
    app.monitor = MonitorInfo{1920, 1080, 1.0};
    std::vector<std::string> registered;
    auto result = setup_hook(app, services(registered, c.failing));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), c.error);
    EXPECT_EQ(registered, c.registered);
    EXPECT_TRUE(app.calls().empty()) << "the window is not placed after a fatal failure";
  }
}

TEST(SetupHook, LeavesTheWindowAloneWithoutMonitorOrMainWindow) {
  std::vector<std::string> registered;
  FakeAppHandle no_monitor;
  no_monitor.add_window("main");
  EXPECT_TRUE(setup_hook(no_monitor, services(registered)));
  EXPECT_TRUE(no_monitor.calls().empty());

  FakeAppHandle no_main;
  no_main.monitor = MonitorInfo{1920, 1080, 1.0};
  EXPECT_TRUE(setup_hook(no_main, services(registered)));
  EXPECT_TRUE(no_main.calls().empty());
  // One log serves both calls, each registering two services.
  EXPECT_EQ(registered.size(), 4u) << "the services are registered either way";
}

}  // namespace
}  // namespace tarnwick_lib::setup_hook_test
