// Whether the web views keep WebKit's hardware acceleration, decided from what
// the process can see of the machine's GL without loading a GL driver.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class Acceleration {
  webkit_default,  // WebKit's own choice: composited, painted on the GPU where it can
  never,           // no compositing: the page is painted straight into the view's buffer
};

// Whether a space-separated extension list (as EGL gives them) names `name`.
bool has_extension(std::string_view list, std::string_view name);

// egl_devices: the extension string of each device EGL lists (nullopt when it
// cannot list them); env: the environment's lookup (getenv).
Acceleration choose_acceleration(const std::optional<std::vector<std::string>>& egl_devices,
                                 const std::function<const char*(const char*)>& env);

}  // namespace platform::shell
