/*
 * Builds the program's compiled-in configuration from constants and the generated settings, then
 * turns it into what the platform shell consumes. build_app_context runs each string it depends on
 * through the parsers here (URLs, the minisign key, the semantic version) before filling
 * CompiledConfig. It returns a wrapped failure at the first one that does not parse.
 * to_shell_config reads only that result, copying window fields and capturing assets and
 * permissions into callbacks. The tests also call the parsers directly.
 */
#include "app/config/compiled_config.hpp"

#include <sodium.h>

#include <charconv>

#include "app/config/icon.hpp"
#include "app/config/settings.hpp"

namespace tarnwick_config {
namespace {

using platform::fail;

// The product name also becomes the main window's title and the package name, so this one constant
// keeps all three equal.
constexpr std::string_view kProductName = "Tarnwick";
// Stored as the raw string in CompiledConfig::version and, once parsed by parse_semantic_version,
// in the package info; a value that does not parse fails the whole build.
constexpr std::string_view kVersion = "1.4.4";
constexpr std::string_view kIdentifier = "com.brenlow.tarnwick";
constexpr std::string_view kModuleName = "tarnwick";
constexpr std::string_view kPageFolder = "../dist";
// The default window icon is rendered at this edge length, giving 32 × 32 × 4 = 4096 RGBA bytes.
constexpr std::uint32_t kWindowIconSize = 32;
// Only paths: they are copied into bundle_icons in this order, and nothing here opens the files.
constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};

// ASCII-only checks that do not depend on the locale, unlike the <cctype> functions.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum_hyphen(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts only a plain decimal that fits in 64 bits. "0" passes, while "04" and "" fail. A sign or
// trailing text fails through the end-pointer check, and "99999999999999999999" fails because
// from_chars reports it as out of range.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when asked.
bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  // Catches an empty pre-release or build after its separator, as in "1.4.4-" or "1.4.4+".
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty identifier means two dots in a row or a dot at either end, as in "a..b".
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_alnum_hyphen(c)) return false;
      numeric = numeric && is_digit(c);
    }
    // Build metadata passes false here, so "+001" is accepted while the pre-release "-01" is
    // rejected.
    if (numeric_no_leading_zero && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Only label, url, title and size are set; every other field keeps its WindowConfig default.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280.0;
  w.height = 820.0;
  return w;
}

// The endpoint is the same concatenation that build_app_context parses and requires to be HTTPS,
// so the value checked is the value published; the key is passed on still in base64.
nlohmann::ordered_json updater_settings() {
  std::string endpoint = std::string(settings::kUpdateServer) + std::string(settings::kUpdatePath);
  return {{"endpoints", nlohmann::ordered_json::array({endpoint})}, {"pubkey", std::string(settings::kUpdatePublicKey)}};
}

}  // namespace

platform::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Each rejection quotes the whole input, not the part that failed.
  auto bad = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
  SemanticVersion v;
  std::string_view core = text;
  // The build is split off first, so a '-' inside build metadata such as "+exp-1" is not taken as
  // the start of a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return bad();
  }
  // The first '-' starts the pre-release; later hyphens stay inside it, which valid_identifiers
  // allows.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release, true)) return bad();
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    auto n = parse_number(core.substr(0, dot));
    if (!n) return bad();
    *parts[i] = *n;
    // After the patch number the remainder is emptied, and the loop ends there.
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

platform::Result<Url> parse_url(std::string_view text) {
  auto bad = [&](const char* why) { return fail("invalid URL \"" + std::string(text) + "\": " + why); };
  Url url;
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  // Lower-cases ASCII letters only, by adding 32, so "HTTPS" becomes "https" before the
  // comparison.
  for (char c : text.substr(0, sep)) url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (url.scheme != "http" && url.scheme != "https") return bad("scheme is not http or https");
  std::string_view rest = text.substr(sep + 3);
  // Bytes up to 0x20 (space and control characters) and 0x7f are rejected; the unsigned cast keeps
  // bytes above 0x7f from comparing as negative.
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad("blank or control character");
  // These characters are refused anywhere after the scheme, even inside the path, so user info,
  // query and fragment never need to be split out.
  if (rest.find_first_of("?#@") != std::string_view::npos) return bad("user info, query or fragment");
  std::size_t slash = rest.find('/');
  // With no slash, substr runs to the end and path stays empty.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  // "[v6 address]:port" or "host:port"
  std::size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    std::size_t bracket = authority.find(']');
    if (bracket == std::string_view::npos) return bad("unclosed [");
    // Brackets stay in the host, as in "[::1]". If ']' ends the authority there is no port;
    // otherwise the next character must be ':', so "[::1]x" fails below.
    host_end = bracket + 1 < authority.size() ? bracket + 1 : std::string_view::npos;
    if (host_end != std::string_view::npos && authority[host_end] != ':') return bad("junk after ]");
  }
  if (host_end != std::string_view::npos) {
    auto port = parse_number(authority.substr(host_end + 1));
    // parse_number also rejects an empty port ("host:") and leading zeros; in "a:b:c" the port
    // text is "b:c", which does not parse.
    if (!port || *port == 0 || *port > 65535) return bad("bad port");
    url.port = static_cast<std::uint16_t>(*port);
    authority = authority.substr(0, host_end);
  }
  if (authority.empty()) return bad("no host");
  url.host = std::string(authority);
  return url;
}

platform::Result<void> check_minisign_public_key(std::string_view base64) {
  auto bad = [](const char* why) { return fail(std::string("invalid update public key: ") + why); };
  // sodium_init may be called more than once; a negative return means the library cannot be used.
  if (sodium_init() < 0) return bad("libsodium failed to start");
  // Decoded base64 is never longer than its text, so a buffer the length of the input is big
  // enough.
  std::string file(base64.size(), '\0');
  std::size_t file_len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), base64.data(), base64.size(),
                        nullptr, &file_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return bad("not base64");
  file.resize(file_len);
  // "untrusted comment: …\n<base64 of 'Ed', 8-byte key id, 32-byte key>\n"
  std::size_t nl = file.find('\n');
  // The decoded file must begin with the comment prefix and contain a newline that ends that line.
  if (nl == std::string::npos || !file.starts_with("untrusted comment:")) return bad("no comment line");
  std::string_view key_line = std::string_view(file).substr(nl + 1);
  // The decoder is given no characters to ignore, so a trailing newline left on the key line would
  // make it fail.
  if (key_line.ends_with('\n')) key_line.remove_suffix(1);
  unsigned char key[64];
  std::size_t key_len = 0;
  // 2 + 8 + 32 bytes from the layout above give the 42 required here; a key line of any other
  // length is rejected.
  if (sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != 42 || key[0] != 'E' || key[1] != 'd')
    return bad("no Ed25519 key line");
  return {};
}

// Steps run in a fixed order and stop at the first failure, each wrapped under the same outer
// message. The assets argument is a view, so the result refers to the caller's entry table.
platform::Result<CompiledConfig> build_app_context(const PageAssets& assets) {
  CompiledConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.windows.push_back(main_window());
  c.page_folder = std::string(kPageFolder);
  auto dev = parse_url(settings::kDevServerUrl);
  if (!dev) return fail("building the configuration failed", std::move(dev).error());
  c.dev_server = std::move(*dev);
  for (auto icon : kBundleIcons) c.bundle_icons.emplace_back(icon);

  // Rebuilt from the same settings as updater_settings, so the address given to the updater is the
  // one checked.
  auto endpoint = parse_url(std::string(settings::kUpdateServer) + std::string(settings::kUpdatePath));
  if (!endpoint) return fail("building the configuration failed", std::move(endpoint).error());
  // Only the update endpoint must use HTTPS; the dev server is allowed plain http.
  if (endpoint->scheme != "https")
    return fail("building the configuration failed", fail("the update endpoint must use HTTPS"));
  if (auto key = check_minisign_public_key(settings::kUpdatePublicKey); !key)
    return fail("building the configuration failed", std::move(key).error());
  // Reached only after both updater checks pass.
  c.services = {{"updater", updater_settings()}};

  c.assets = assets;
  c.default_window_icon = {kWindowIconSize, kWindowIconSize, render_icon(kWindowIconSize)};

  auto version = parse_semantic_version(kVersion);
  if (!version) return fail("building the configuration failed", std::move(version).error());
  // Authors and description are left as empty strings.
  c.package = {std::string(kProductName), std::move(*version), "", "", std::string(kModuleName)};
  c.permissions = page_permissions();
  return c;
}

// Only windows with create set are carried over, and only the fields copied below; the rest of
// WindowConfig does not reach the shell.
platform::shell::ShellConfig to_shell_config(const CompiledConfig& config) {
  platform::shell::ShellConfig shell;
  shell.product_name = config.product_name;
  shell.version = config.version;
  shell.identifier = config.identifier;
  for (const auto& w : config.windows) {
    if (!w.create) continue;
    platform::shell::WindowSpec window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.width = w.width;
    window.height = w.height;
    window.min_width = w.min_width;
    window.min_height = w.min_height;
    window.resizable = w.resizable;
    shell.windows.push_back(std::move(window));
  }
  // The lambdas capture copies of the asset view and the permissions, so the shell does not need
  // config to outlive it; reads still go to the table the view points at.
  shell.asset = [assets = config.assets](std::string_view path) { return assets.read(path); };
  shell.allowed = [permissions = config.permissions](std::string_view window, std::string_view command) {
    // The shell serves only the embedded page, so every calling page is local.
    return is_allowed(permissions, window, command, true);
  };
  shell.icon_rgba = config.default_window_icon.rgba;
  shell.icon_width = config.default_window_icon.width;
  shell.icon_height = config.default_window_icon.height;
  return shell;
}

}  // namespace tarnwick_config
