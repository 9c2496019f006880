// Developer tool: writes the bundle icons from the drawn icon.
//   write_icons <icons folder>
// Run it after changing the picture (cmake --build <dir> --target tarnwick_icons).
#include <png.h>

#include <cstdio>
#include <string>

#include "app/config/icon.hpp"

namespace {

bool write_png(const std::string& path, std::uint32_t size) {
  platform::Bytes rgba = tarnwick_config::render_icon(size);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "write_icons: %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_icons <icons folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write_png(dir + "/32x32.png", 32) && write_png(dir + "/128x128.png", 128) &&
            write_png(dir + "/128x128@2x.png", 256);
  return ok ? 0 : 1;
}
