/*
 * Checks choose_acceleration against a table of device lists and environments. Each case runs
 * through a lambda that looks names up in that case's own map, so neither the real environment nor
 * EGL is touched. The cases cover a lone software device, GPUs beside it, an empty list, a list
 * that cannot be had, a token that only resembles the software one, and the environment switches
 * that decide before any device is looked at.
 */
#include "platform/shell/rendering.hpp"

#include <map>

#include <gtest/gtest.h>

namespace platform::shell::rendering_test {
namespace {

// Device extension strings as Mesa and NVIDIA's driver give them.
const std::string kMesaSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
const std::string kMesaGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
const std::string kNvidia = "EGL_NV_device_cuda EGL_EXT_device_drm EGL_EXT_device_persistent_id";

TEST(Acceleration, OffOnlyWhereEveryGlDeviceIsSoftware) {
  using Env = std::map<std::string, std::string>;
  using Devices = std::optional<std::vector<std::string>>;
  // devices uses nullopt for a list that could not be had and an empty vector for a list with no
  // devices; the function gives webkit_default for both.
  struct Case {
    const char* what;
    Devices devices;
    Env env;
    Acceleration want;
  } cases[] = {
      {"no GPU (Xvfb on a VM)", Devices{{kMesaSoftware}}, {}, Acceleration::never},
      {"a Mesa GPU beside the software device", Devices{{kMesaSoftware, kMesaGpu}}, {}, Acceleration::webkit_default},
      {"NVIDIA's driver", Devices{{kNvidia, kMesaSoftware}}, {}, Acceleration::webkit_default},
      {"EGL lists nothing", Devices{std::vector<std::string>{}}, {}, Acceleration::webkit_default},
      {"EGL cannot list", std::nullopt, {}, Acceleration::webkit_default},
      {"a token only like the software one", Devices{{"EGL_MESA_device_software_x"}}, {}, Acceleration::webkit_default},
      {"software GL asked for on a GPU", Devices{{kMesaSoftware, kMesaGpu}}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}},
       Acceleration::never},
      {"software GL asked for, EGL cannot list", std::nullopt, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, Acceleration::never},
      {"software GL turned down", Devices{{kMesaSoftware, kMesaGpu}}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       Acceleration::webkit_default},
      {"the user forces compositing", Devices{{kMesaSoftware}}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
       Acceleration::webkit_default},
      {"the user turns compositing off already", Devices{{kMesaSoftware}}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       Acceleration::webkit_default},
  };
  for (const auto& c : cases) {
    // A name missing from the map gives nullptr, as getenv does. The returned pointer stays valid
    // for the whole iteration because c.env outlives the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // Streaming c.what names the failing case, and EXPECT_EQ lets the loop go on checking the
    // remaining cases.
    EXPECT_EQ(choose_acceleration(c.devices, env), c.want) << c.what;
  }
}

}  // namespace
}  // namespace platform::shell::rendering_test
