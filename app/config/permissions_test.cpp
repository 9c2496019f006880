/*
 * Tests the compiled grant from three angles. It checks the command count of each service and the
 * total. It checks that every granted command is allowed in both covered windows, but not in any
 * other window or from a remote page. A case table covers near-misses in the window label and in
 * the "plugin:<service>|<command>" form.
 */
#include "app/config/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnwick_config::permissions_test {
namespace {

TEST(PagePermissions, GrantResolvesToOneHundredServiceCommands) {
  // Comparing whole maps catches a new, missing or resized service at once. Adding a command to
  // the grant means updating this map and the total below.
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},      {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},    {"process", 2},
      {"resources", 1}, {"tray", 12},  {"updater", 4}, {"webview", 4}, {"window", 30},
  };
  std::map<std::string, std::size_t> actual;
  // Keys by service name, so the order of the table does not matter here.
  for (const auto& grant : page_permissions().services) actual[std::string(grant.service)] = grant.commands.size();
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(allowed_command_count(page_permissions()), 100u);
}

TEST(PagePermissions, EveryGrantedCommandIsAllowedInBothWindowsAndNowhereElse) {
  for (const auto& grant : page_permissions().services) {
    for (auto command : grant.commands) {
      // Rebuilds the exact string a page sends, so a command that is listed but unreachable
      // through the parser would fail here.
      std::string name = "plugin:" + std::string(grant.service) + "|" + std::string(command);
      SCOPED_TRACE(name);
      EXPECT_TRUE(is_allowed("main", name));
      EXPECT_TRUE(is_allowed("device-panel", name));
      // "settings" is not a covered window, so even a granted command is refused there.
      EXPECT_FALSE(is_allowed("settings", name));
      // The local_page check comes first in is_allowed, so a remote page is refused even in a
      // covered window.
      EXPECT_FALSE(is_allowed("main", name, /*local_page=*/false));
    }
  }
}

// Each case pins one rule. The window must match exactly, and the service and command must match
// case and spelling exactly. The string must have exactly one bar after the prefix, and nothing
// may come before the prefix.
TEST(PagePermissions, ChecksWindowAndExactCommandName) {
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      // What the page itself calls.
      {"main", "plugin:event|listen", true},
      {"main", "plugin:event|unlisten", true},
      {"device-panel", "plugin:event|listen", true},
      {"main", "plugin:updater|check", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:process|restart", true},
      {"device-panel", "plugin:window|close", false},
      {"main", "plugin:window|close", false},
      // The two single window permissions beyond the default set.
      {"main", "plugin:window|center", true},
      {"device-panel", "plugin:window|set_size", true},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:window|destroy", false},
      {"main", "plugin:webview|create_webview_window", false},
      {"main", "plugin:shell|open", false},
      {"main", "plugin:fs|read_file", false},
      // Other windows get nothing, however close the label.
      {"Main", "plugin:window|center", false},
      {"main ", "plugin:window|center", false},
      {"device_panel", "plugin:event|listen", false},
      {"", "plugin:event|listen", false},
      // Only the exact form "plugin:<service>|<command>".
      {"main", "plugin:window|Center", false},
      {"main", "plugin:Window|center", false},
      {"main", "plugin:window|center|x", false},
      {"main", "plugin:window|", false},
      {"main", "plugin:|center", false},
      {"main", "plugin:window", false},
      {"main", "window|center", false},
      {"main", "plugin:windows|center", false},
      {"main", " plugin:window|center", false},
      {"main", "", false},
  };
  for (const auto& c : cases) {
    // Names the failing case, since one loop checks them all.
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    EXPECT_EQ(is_allowed(c.window, c.command), c.allowed);
  }
}

TEST(PagePermissions, RemotePagesAreGrantedNothing) {
  EXPECT_FALSE(is_allowed("main", "plugin:event|listen", /*local_page=*/false));
  EXPECT_FALSE(is_allowed("device-panel", "plugin:window|center", /*local_page=*/false));
}

}  // namespace
}  // namespace tarnwick_config::permissions_test
