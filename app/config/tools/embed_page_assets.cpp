// Build-time tool: turns the page build (a folder with index.html and its
// assets) into a C++ source holding the brotli-compressed files, sorted by path.
//   embed_page_assets <page build folder> <output .cpp>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/config/csp_hash.hpp"
#include "platform/base/bytes.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  platform::Bytes data;
  platform::Bytes compressed;
};

int fail(const std::string& text) {
  std::fprintf(stderr, "embed_page_assets: %s\n", text.c_str());
  return 1;
}

bool read_file(const fs::path& p, platform::Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const platform::Bytes& data, platform::Bytes& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = 16;  // an empty input still needs a stream
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data()))
    return false;
  out.resize(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_page_assets <page build folder> <output .cpp>");
  if (sodium_init() < 0) return fail("libsodium failed to start");
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(root / "index.html", ec))
    return fail("no index.html in " + root.string() + ": the page build did not run");

  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = "/" + it->path().lexically_relative(root).generic_string();
    for (unsigned char c : f.path)
      if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return fail("unusable file name " + it->path().string());
    if (!read_file(it->path(), f.data)) return fail("cannot read " + it->path().string());
    if (!compress(f.data, f.compressed)) return fail("cannot compress " + f.path);
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  // The page is one document, one script and one stylesheet; a split build would
  // load chunks the document does not name, so it is refused here.
  std::vector<const File*> scripts;
  for (const File& f : files)
    if (f.path.ends_with(".js")) scripts.push_back(&f);
  if (scripts.size() != 1)
    return fail("the page build must hold exactly one script, found " + std::to_string(scripts.size()));

  std::string out;
  out += "// Generated from the page build by embed_page_assets. Do not edit.\n";
  out += "#include \"app/config/page_assets.hpp\"\n\nnamespace tarnwick_config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "constexpr std::uint8_t kFile" + std::to_string(i) + "[] = {";
    const auto& bytes = files[i].compressed;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 24 == 0) out += "\n ";
      out += ' ';
      out += std::to_string(bytes[j]);
      out += ',';
    }
    out += "\n};\n\n";
  }
  out += "constexpr PageAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "    {\"" + files[i].path + "\", platform::ByteView(kFile" + std::to_string(i) + "), " +
           std::to_string(files[i].data.size()) + "},\n";
  }
  out += "};\n\n}  // namespace\n\n";
  out += "const PageAssets& page_assets() {\n";
  out += "  static const PageAssets assets(kAssets, \"" + tarnwick_config::csp_sha256(scripts[0]->data) + "\");\n";
  out += "  return assets;\n}\n\n}  // namespace tarnwick_config\n";

  // Write only on change, so an unchanged page does not recompile the table.
  platform::Bytes old;
  const fs::path target = argv[2];
  if (read_file(target, old) && std::string(old.begin(), old.end()) == out) return 0;
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, target, ec);
  if (ec) return fail("cannot write " + target.string() + ": " + ec.message());
  return 0;
}
