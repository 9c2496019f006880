/*
 * Holds a fixed allow-list of the page service commands, kept in ascending order so that lookups
 * can binary search. A compile-time check fails the build if any list falls out of order.
 * is_allowed rejects pages that are not local, then window labels not in the list. It then splits
 * "plugin:<service>|<command>" at the first bar, finds the service with lower_bound and the
 * command with binary_search. Every table has static storage, so the spans and the reference from
 * page_permissions stay valid for the whole program.
 */
#include "app/config/permissions.hpp"

#include <algorithm>
#include <array>

namespace tarnwick_config {
namespace {

using Names = std::string_view;

// The default sets of the core families, window centre and set_size, and the
// default sets of the updater and process services, resolved.
constexpr std::array<Names, 8> kApp = {
    "bundle_type", "identifier",  "name", "register_listener", "remove_listener", "shell_version",
    "supports_multiple_windows", "version",
};
// Each list must stay in ascending byte order, and its declared size must match its entries. A
// count above the entries pads the list with empty names at the end, which breaks the order and
// trips the static_assert. A new command goes in its sorted place, and the count goes up by one.
constexpr std::array<Names, 4> kEvent = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<Names, 5> kImage = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<Names, 22> kMenu = {
    "append",          "create_default", "get",        "insert",
    "is_checked",      "is_enabled",     "items",      "new",
    "popup",           "prepend",        "remove",     "remove_at",
    "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text",        "text",
};
constexpr std::array<Names, 8> kPath = {"basename",  "dirname", "extname", "is_absolute",
                                        "join",      "normalize", "resolve", "resolve_directory"};
constexpr std::array<Names, 2> kProcess = {"exit", "restart"};
constexpr std::array<Names, 1> kResources = {"close"};
constexpr std::array<Names, 12> kTray = {
    "get_by_id",      "new",        "remove_by_id",  "set_icon",
    "set_icon_as_template", "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::array<Names, 4> kUpdater = {"check", "download", "download_and_install", "install"};
constexpr std::array<Names, 4> kWebview = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                           "webview_size"};
// No "close": the device panel closes through sim_stop.
constexpr std::array<Names, 30> kWindow = {
    "activity_name",   "available_monitors", "center",         "current_monitor", "cursor_position",
    "get_all_windows", "inner_position",     "inner_size",     "internal_toggle_maximize",
    "is_always_on_top", "is_closable",       "is_decorated",   "is_enabled",      "is_focused",
    "is_fullscreen",   "is_maximizable",     "is_maximized",   "is_minimizable",  "is_minimized",
    "is_resizable",    "is_visible",         "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor",       "scene_identifier", "set_size",      "theme",
    "title",
};

// Ordered by service name, because is_allowed finds the service with lower_bound. Each span refers
// to one of the static arrays above.
constexpr std::array<ServiceGrant, 11> kServices = {{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"process", kProcess},
    {"resources", kResources},
    {"tray", kTray},
    {"updater", kUpdater},
    {"webview", kWebview},
    {"window", kWindow},
}};

// Labels are compared whole and exactly, so "Main" and "device_panel" match neither entry. A
// linear search is enough for two entries.
constexpr std::array<Names, 2> kWindows = {"main", "device-panel"};

// Uses strict less-than, so a duplicate pair such as "get","get" also returns false.
constexpr bool sorted_names(std::span<const Names> names) {
  for (std::size_t i = 1; i < names.size(); ++i)
    if (!(names[i - 1] < names[i])) return false;
  return true;
}

// Checks two things: the service names are ordered across entries, and the commands are ordered
// within each entry.
constexpr bool table_sorted() {
  for (std::size_t i = 0; i < kServices.size(); ++i) {
    if (i > 0 && !(kServices[i - 1].service < kServices[i].service)) return false;
    if (!sorted_names(kServices[i].commands)) return false;
  }
  return true;
}
static_assert(table_sorted(), "lookups use binary search");

// Built from static arrays only, so the reference that page_permissions returns never dangles.
constexpr PagePermissions kPermissions{kWindows, kServices};

constexpr std::string_view kServicePrefix = "plugin:";

}  // namespace

const PagePermissions& page_permissions() { return kPermissions; }

bool is_allowed(const PagePermissions& permissions, std::string_view window_label, std::string_view service_command,
                bool local_page) {
  if (!local_page) return false;
  // Exact match on the window label; an empty label fails too.
  if (std::find(permissions.windows.begin(), permissions.windows.end(), window_label) == permissions.windows.end())
    return false;
  if (!service_command.starts_with(kServicePrefix)) return false;
  std::string_view rest = service_command.substr(kServicePrefix.size());
  // Splits at the first bar. For "plugin:window|center|x" the service is "window" and the command
  // is "center|x", which no list holds, so the call is refused.
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view service = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  auto grant = std::lower_bound(permissions.services.begin(), permissions.services.end(), service,
                                [](const ServiceGrant& g, std::string_view s) { return g.service < s; });
  // lower_bound returns the first service not below the one asked for, so equality must be
  // checked. "windows" sorts after "window" and lands at the end. An empty service lands on "app"
  // and fails the comparison.
  if (grant == permissions.services.end() || grant->service != service) return false;
  // Case-sensitive, exact match within that service's sorted list.
  return std::binary_search(grant->commands.begin(), grant->commands.end(), command);
}

bool is_allowed(std::string_view window_label, std::string_view service_command, bool local_page) {
  return is_allowed(kPermissions, window_label, service_command, local_page);
}

// Adds up the command counts of all services; the compiled grant gives 8+4+5+22+8+2+1+12+4+4+30 =
// 100.
std::size_t allowed_command_count(const PagePermissions& permissions) {
  std::size_t n = 0;
  for (const auto& grant : permissions.services) n += grant.commands.size();
  return n;
}

}  // namespace tarnwick_config
