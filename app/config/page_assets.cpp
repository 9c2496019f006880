/*
 * Looks up and inflates the compiled-in page files. find binary-searches the path-sorted table,
 * and read hands a hit to decompress, which accepts only a stream that inflates to exactly the
 * declared size.
 */
#include "app/config/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tarnwick_config {

const PageAsset* PageAssets::find(std::string_view path) const {
  // lower_bound relies on entries_ being sorted by path; with an unsorted table, lookups can miss
  // entries that are present.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<platform::Bytes> PageAssets::read(std::string_view path) const {
  const PageAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  return decompress(*asset);
}

std::optional<platform::Bytes> decompress(const PageAsset& asset) {
  // One spare byte makes a stream that holds more than `size` fail as too long.
  platform::Bytes out(asset.size + 1);
  std::size_t produced = out.size();
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &produced, out.data());
  // A short stream ends with produced below size, and a damaged one does not report success.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != asset.size) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace tarnwick_config
