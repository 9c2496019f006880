/*
 * Tests open_device_panel against PanelApp, a fake app that records every window spec it is asked
 * to build and can be told to refuse a build or a focus. Each open runs the body to completion
 * with block_on, with the app injected and no state. The tests cover building once and then
 * focusing, a failed build passing the shell's text through and leaving no window, and rebuilding
 * after the window was closed.
 */
#include "app/native/device_panel.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/test_support.hpp"

namespace tarnwick_lib::device_panel_test {
namespace {

using testing::FakeAppHandle;

// Keeps the settings of every window built and can refuse to build or focus.
class PanelApp : public FakeAppHandle {
 public:
  platform::Result<void> create_window(const platform::shell::WindowSpec& spec) override {
    // The spec is recorded before build_error is checked, so a refused build still counts as an
    // attempt.
    specs.push_back(spec);
    if (build_error) return platform::fail(*build_error);
    return FakeAppHandle::create_window(spec);
  }
  platform::Result<void> focus_window(std::string_view label) override {
    // The base call runs first, so a focus is logged in calls() even when it is refused. The test
    // below expects two focus entries, one of them refused.
    auto asked = FakeAppHandle::focus_window(label);
    if (refuse_focus) return platform::fail("focus refused");
    return asked;
  }
  std::vector<platform::shell::WindowSpec> specs;
  std::optional<std::string> build_error;
  bool refuse_focus = false;
};

CommandResult open(const std::shared_ptr<PanelApp>& app) {
  return rt::block_on(open_device_panel({"open_device_panel", app, nullptr}, {}));
}

TEST(OpenDevicePanel, BuildsTheWindowOnceThenFocusesIt) {
  auto app = std::make_shared<PanelApp>();
  auto first = open(app);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->is_null());
  ASSERT_EQ(app->specs.size(), 1u);
  const auto& spec = app->specs[0];
  EXPECT_EQ(spec.label, "device-panel");
  EXPECT_EQ(spec.url, "index.html#/sim");
  EXPECT_EQ(spec.title, "Device Control Panel");
  EXPECT_EQ(spec.width, 440);
  EXPECT_EQ(spec.height, 700);
  EXPECT_EQ(spec.min_width, std::optional<double>(360));
  EXPECT_EQ(spec.min_height, std::optional<double>(480));
  // device_panel_window does not set resizable, so this checks that the WindowSpec default leaves
  // it on.
  EXPECT_TRUE(spec.resizable);

  // A focus that is sent and one that is refused both answer null and build nothing.
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "focus refused" : "focus sent");
    app->refuse_focus = refuse;
    auto again = open(app);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(again->is_null());
  }
  EXPECT_EQ(app->specs.size(), 1u) << "a second panel was built";
  EXPECT_EQ(app->calls(), (std::vector<std::string>{"create device-panel", "focus device-panel", "focus device-panel"}));
}

TEST(OpenDevicePanel, ABuildFailureAnswersTheShellsText) {
  auto app = std::make_shared<PanelApp>();
  app->build_error = "a window with label device-panel already exists";
  auto r = open(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "a window with label device-panel already exists");
  // A failed build leaves no window with the label, so the next open tries to build again.
  EXPECT_FALSE(app->has_window("device-panel"));
  // Once the shell builds again the panel opens.
  app->build_error.reset();
  EXPECT_TRUE(open(app).ok());
  EXPECT_TRUE(app->has_window("device-panel"));
}

// After sim_stop closed the panel, the next open builds a fresh one.
TEST(OpenDevicePanel, OpensAnewAfterTheWindowWasClosed) {
  auto app = std::make_shared<PanelApp>();
  ASSERT_TRUE(open(app).ok());
  // Closing removes the label, so has_window turns false and the next open records a second spec.
  ASSERT_TRUE(app->close_window("device-panel").ok());
  ASSERT_TRUE(open(app).ok());
  EXPECT_EQ(app->specs.size(), 2u);
}

}  // namespace
}  // namespace tarnwick_lib::device_panel_test
