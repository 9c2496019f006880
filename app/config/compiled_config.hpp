// The program's whole configuration, compiled in and built once at start-up on
// the configuration thread. Nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/page_assets.hpp"
#include "app/config/permissions.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "platform/shell/api.hpp"

namespace tarnwick_config {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// MAJOR.MINOR.PATCH[-pre-release][+build], numbers without leading zeros.
platform::Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Url {
  std::string scheme;  // lower case: "http", "https"
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "" or starting with "/"
};

// Absolute http(s) address: scheme://host[:port][/path]. No user info, query or fragment.
platform::Result<Url> parse_url(std::string_view text);

// Checks a minisign public key given as base64 of its two-line key file.
platform::Result<void> check_minisign_public_key(std::string_view base64);

enum class TitleBarStyle { Visible };

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  bool create = true;
  bool center = false;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> theme;  // unset: follows the system
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false, incognito = false, browser_extensions_enabled = false;
  bool use_https_scheme = false, javascript_disabled = false, disable_input_accessory_view = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
};

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  platform::Bytes rgba;  // width × height × 4
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string module_name;
};

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::string page_folder;
  Url dev_server;  // development builds only; this shell always serves the embedded page
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json services;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
  PageAssets assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  PagePermissions permissions;
};

// Fails only when a compiled-in constant does not parse.
platform::Result<CompiledConfig> build_app_context(const PageAssets& assets);

// What the shell is built from.
platform::shell::ShellConfig to_shell_config(const CompiledConfig& config);

}  // namespace tarnwick_config
