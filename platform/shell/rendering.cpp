#include "platform/shell/rendering.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform::shell {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Mesa reads the variable as a boolean; anything else leaves its default (off).
bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  for (std::string_view yes : {"1", "true", "y", "yes"}) {
    if (equals_ignoring_case(value, yes)) return true;
  }
  return false;
}

}  // namespace

bool has_extension(std::string_view list, std::string_view name) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

Acceleration choose_acceleration(const std::optional<std::vector<std::string>>& egl_devices,
                                 const std::function<const char*(const char*)>& env) {
  // Whoever set WebKit's own switches has chosen already.
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"}) {
    if (env(name) != nullptr) return Acceleration::webkit_default;
  }
  // Without a GPU, WebKit composites every changed frame in software GL (Mesa's
  // llvmpipe), which costs more than painting the page on the CPU alone.
  if (mesa_true(env("LIBGL_ALWAYS_SOFTWARE"))) return Acceleration::never;
  // Mesa lists its software rasterizer as a device of its own, beside one per
  // GPU; a list that cannot be had tells nothing.
  if (!egl_devices || egl_devices->empty()) return Acceleration::webkit_default;
  bool all_software = std::all_of(egl_devices->begin(), egl_devices->end(),
                                  [](const std::string& e) { return has_extension(e, "EGL_MESA_device_software"); });
  return all_software ? Acceleration::never : Acceleration::webkit_default;
}

}  // namespace platform::shell
