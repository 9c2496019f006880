/*
 * Tests the compiled configuration, its parsers and the icon renderer. config() builds the
 * configuration once from the embedded page assets, and every configuration test reads that shared
 * value. The parser tests run tables of cases, each under SCOPED_TRACE so a failure names its
 * input. The icon tests check rendered pixels and the headers of the bundle PNGs on disk.
 */
#include "app/config/compiled_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/config/icon.hpp"
#include "app/config/settings.hpp"

namespace tarnwick_config::compiled_config_test {
namespace {

const CompiledConfig& config() {
  // A function-local static is built on first use only, so all tests share one build.
  static const CompiledConfig c = [] {
    auto built = build_app_context(page_assets());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions that
    // return void, and this lambda returns the config.
    EXPECT_TRUE(built.ok()) << built.error().chain();
    return std::move(built).value();
  }();
  return c;
}

TEST(CompiledConfig, ProductData) {
  const auto& c = config();
  EXPECT_EQ(c.product_name, "Tarnwick");
  EXPECT_EQ(c.version, "1.4.4");
  EXPECT_EQ(c.identifier, "com.brenlow.tarnwick");
  EXPECT_FALSE(c.content_security_policy.has_value());
  EXPECT_EQ(c.page_folder, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.package.name, "Tarnwick");
  EXPECT_EQ(c.package.version, (SemanticVersion{1, 4, 4, "", ""}));
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.description, "");
  EXPECT_EQ(c.package.module_name, "tarnwick");
  EXPECT_EQ(c.dev_server.scheme, "http");
  EXPECT_EQ(c.dev_server.host, "127.0.0.1");
  EXPECT_EQ(c.dev_server.port, std::optional<std::uint16_t>(1420));
  // Equal data pointers show the configuration views the same table rather than holding its own
  // copy.
  EXPECT_EQ(c.assets.entries().data(), page_assets().entries().data());
  // The count comes from page_permissions(); pinning it makes any change to the permission set
  // show up here.
  EXPECT_EQ(allowed_command_count(c.permissions), 100u);
}

TEST(CompiledConfig, OneMainWindowWithTheStandardFrame) {
  ASSERT_EQ(config().windows.size(), 1u);
  const WindowConfig& w = config().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarnwick");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 820.0);
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.center);  // the setup hook centres it
  // Every optional position and size limit must be unset.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.focusable && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces || w.skip_taskbar ||
               w.content_protected);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
  EXPECT_FALSE(w.hidden_title || w.accept_first_mouse);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_TRUE(w.drag_drop_enabled && w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.browser_extensions_enabled || w.use_https_scheme ||
               w.javascript_disabled || w.disable_input_accessory_view);
}

TEST(CompiledConfig, UpdaterSettings) {
  // at() throws for a missing key, which fails the test.
  const auto& updater = config().services.at("updater");
  EXPECT_EQ(config().services.size(), 1u);
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  auto endpoint = parse_url(updater.at("endpoints")[0].get<std::string>());
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(endpoint->scheme, "https");
  // The braced placeholders pass parse_url unchanged, since '{' and '}' are above 0x20 and not
  // among the refused characters.
  EXPECT_EQ(endpoint->path, "/update/{{target}}/{{arch}}/{{current_version}}");
  const std::string key = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(check_minisign_public_key(key).ok());
  // The service is given the base64 form, so the decoded comment text must not appear in the JSON.
  EXPECT_EQ(updater.dump().find("untrusted comment"), std::string::npos);  // encoded, as the service reads it
}

TEST(CompiledConfig, DefaultWindowIconIs32By32Rgba) {
  const auto& icon = config().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes.
  EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(CompiledConfig, ShellConfigCarriesWindowsAssetsPermissionsAndIcon) {
  auto shell = to_shell_config(config());
  EXPECT_EQ(shell.product_name, "Tarnwick");
  EXPECT_EQ(shell.identifier, "com.brenlow.tarnwick");
  ASSERT_EQ(shell.windows.size(), 1u);
  EXPECT_EQ(shell.windows[0].label, "main");
  EXPECT_EQ(shell.windows[0].url, "index.html");
  EXPECT_EQ(shell.windows[0].title, "Tarnwick");
  EXPECT_EQ(shell.windows[0].width, 1280.0);
  EXPECT_EQ(shell.windows[0].height, 820.0);
  EXPECT_TRUE(shell.windows[0].resizable);
  EXPECT_FALSE(shell.windows[0].min_width.has_value());

  ASSERT_TRUE(shell.asset);
  // The shell callback takes the table's absolute paths, with the leading slash.
  auto doc = shell.asset("/index.html");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, page_assets().read("/index.html"));
  // Lookup is case-sensitive and does not fall back to a near match.
  EXPECT_FALSE(shell.asset("/INDEX.HTML").has_value());
  EXPECT_FALSE(shell.asset("/nothing.js").has_value());

  ASSERT_TRUE(shell.allowed);
  // Permission checks go through the captured table, with the calling page treated as local.
  EXPECT_TRUE(shell.allowed("main", "plugin:window|center"));
  EXPECT_TRUE(shell.allowed("device-panel", "plugin:event|listen"));
  // device-panel may listen for events but may not close windows; a label the permissions do not
  // know, such as "other", is denied everything.
  EXPECT_FALSE(shell.allowed("device-panel", "plugin:window|close"));
  EXPECT_FALSE(shell.allowed("other", "plugin:event|listen"));

  EXPECT_EQ(shell.icon_width, 32u);
  EXPECT_EQ(shell.icon_height, 32u);
  EXPECT_EQ(shell.icon_rgba, config().default_window_icon.rgba);
}

TEST(SemanticVersion, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    SemanticVersion v;
  } cases[] = {
      {"1.4.4", true, {1, 4, 4, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", true, {1, 0, 0, "0.3.7", ""}},
      {"1.0.0+20130313144700", true, {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", true, {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", true, {1, 0, 0, "", "001"}},
      {"", false, {}},
      {"1.4", false, {}},
      {"1.4.4.4", false, {}},
      {"01.4.4", false, {}},
      {"1.4.04", false, {}},
      {"1.4.-4", false, {}},
      {"v1.4.4", false, {}},
      {"1.4.4-", false, {}},
      {"1.4.4+", false, {}},
      {"1.4.4-01", false, {}},
      {"1.4.4-a..b", false, {}},
      {"1.4.4-a_b", false, {}},
      {" 1.4.4", false, {}},
      {"1.4.99999999999999999999", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semantic_version(c.text);
    // ASSERT ends the test on a mismatch, so *v is never read from a failed parse.
    ASSERT_EQ(v.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.v);
    }
  }
}

TEST(Url, ParsesAbsoluteHttpAddressesOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1:1420", true, "http", "127.0.0.1", 1420, ""},
      {"https://updates.tarnwick.example/update/{{target}}", true, "https", "updates.tarnwick.example", {},
       "/update/{{target}}"},
      {"HTTPS://Host:443/", true, "https", "Host", 443, "/"},
      {"http://[::1]:8080/x", true, "http", "[::1]", 8080, "/x"},
      {"ftp://host/", false, "", "", {}, ""},
      {"host:80", false, "", "", {}, ""},
      {"https://", false, "", "", {}, ""},
      {"https:///path", false, "", "", {}, ""},
      {"http://host:0", false, "", "", {}, ""},
      {"http://host:65536", false, "", "", {}, ""},
      {"http://host:x", false, "", "", {}, ""},
      {"http://host/a b", false, "", "", {}, ""},
      {"http://user@host/", false, "", "", {}, ""},
      {"http://host/?q=1", false, "", "", {}, ""},
      {"http://[::1", false, "", "", {}, ""},
      {"http://[::1]x", false, "", "", {}, ""},
      {"http://a:b:c/", false, "", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_EQ(url.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

// The configured key must pass. Each other input fails at a different stage, from base64 decoding
// through the comment line to the key-line length.
TEST(MinisignPublicKey, AcceptsKeyFilesAndRejectsTheRest) {
  // base64 of the two-line files, made with `minisign -G` and by hand.
  struct Case {
    const char* name;
    std::string base64;
    bool ok;
  } cases[] = {
      {"configured key", std::string(settings::kUpdatePublicKey), true},
      {"not base64", "not*base64", false},
      {"bare key line without comment",
       "UldUSEUyMkFBV2RnYWhCQU55cXYwS3hTVnZSVE9lWWxVb3NMZ0ZhWUNteXMvdTJkQVRxNnM0L0wK", false},
      // "untrusted comment: x\nRWQ=\n": a key line too short
      {"short key line", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_minisign_public_key(c.base64).ok(), c.ok);
  }
}

TEST(Icon, DrawnTileWithTransparentCornersAndAccentMark) {
  // Three sizes show the one picture scales: its corners always fall outside the rounded tile.
  for (std::uint32_t size : {32u, 128u, 256u}) {
    SCOPED_TRACE(size);
    auto rgba = render_icon(size);
    ASSERT_EQ(rgba.size(), std::size_t{size} * size * 4);
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t{y} * size + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(size - 1, size - 1)[3], 0);
    // The centre pixel lies wholly inside the stem. At size 32, pixel 16 covers 0.5 to 0.53125 on
    // both axes, within the stem's 0.435–0.565 by 0.22–0.74. All 16 samples hit the mark, giving
    // alpha 255 and the pure accent colour.
    EXPECT_EQ(px(size / 2, size / 2)[3], 255);
    const std::uint8_t* stem = px(size / 2, size / 2);
    EXPECT_EQ(stem[0], 0x22);
    EXPECT_EQ(stem[1], 0xc5);
    EXPECT_EQ(stem[2], 0x5e);
  }
}

// The @2x file must be 256 pixels, twice its nominal 128.
TEST(Icon, BundlePngsHaveTheirSizes) {
  struct Case {
    const char* file;
    std::uint32_t size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/app/config/icons/" + c.file, std::ios::binary);
    platform::Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes is the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of CRC.
    ASSERT_GE(png.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // Bytes 8 to 11 hold the chunk length; the type follows at offset 12.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // PNG stores integers big-endian.
    auto be32 = [&](std::size_t at) {
      return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
             png[at + 3];
    };
    // Width is at offset 16 and height at 20, followed by the bit depth and colour type bytes.
    EXPECT_EQ(be32(16), c.size);
    EXPECT_EQ(be32(20), c.size);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

}  // namespace
}  // namespace tarnwick_config::compiled_config_test
