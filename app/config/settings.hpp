// The maker's settings that a release build replaces: the update server and the
// public half of the key that signs update packages. Kept here and nowhere else.
#pragma once

#include <string_view>

namespace tarnwick_config::settings {

// Scheme and host of the update server; the path is fixed by the update service.
inline constexpr std::string_view kUpdateServer = "https://updates.tarnwick.example";
inline constexpr std::string_view kUpdatePath = "/update/{{target}}/{{arch}}/{{current_version}}";

// Base64 of a minisign public-key file (comment line, key line). Only the public
// key belongs in the source; the secret key stays with whoever signs releases.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjQxRjQ5RUIwMTg2NzU1OApSV1JZZFlZQjYwa2ZKT3lRLzhRM0dlOVlPVzF2"
    "YlBFREZ6ZjdSUi9BR2VQcDcrTFE5YS92dDdWUQo=";

// Where `npm run dev` in app/page serves the page during development.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420";

}  // namespace tarnwick_config::settings
