#include "app/native/setup_hook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/native/test_support.hpp"

namespace tarnwick_lib {
namespace {

using platform::shell::MonitorInfo;
using testing::FakeAppHandle;

TEST(SetupHook, MainWindowWidthFollowsTheScaleFactor) {
  struct Case {
    double scale;
    std::uint32_t width;
  };
  const std::vector<Case> cases{{1.0, 1280}, {2.0, 2560}, {1.5, 1920}, {1.25, 1600}, {0.0, 0}, {-1.0, 0},
                                {std::nan(""), 0}, {1e300, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(main_window_width_px(c.scale), c.width) << c.scale;
}

TEST(SetupHook, SizesTheMainWindowToTheFullDisplayHeightAndCentresIt) {
  FakeAppHandle app;
  app.add_window("main");
  app.monitor = MonitorInfo{2880, 1800, 2.0};
  ASSERT_TRUE(setup_hook(app));
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"size 2560x1800 main", "center main"}));
}

TEST(SetupHook, LeavesTheWindowAloneWithoutMonitorOrMainWindow) {
  FakeAppHandle no_monitor;
  no_monitor.add_window("main");
  EXPECT_TRUE(setup_hook(no_monitor));
  EXPECT_TRUE(no_monitor.calls().empty());

  FakeAppHandle no_main;
  no_main.monitor = MonitorInfo{1920, 1080, 1.0};
  EXPECT_TRUE(setup_hook(no_main));
  EXPECT_TRUE(no_main.calls().empty());
}

}  // namespace
}  // namespace tarnwick_lib
