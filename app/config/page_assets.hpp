// The page's files, compressed with brotli and compiled into the program. The
// table is generated from the page build and sorted by path, so a lookup is a
// binary search by exact, case-sensitive path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bytes.hpp"

namespace tarnwick_config {

struct PageAsset {
  std::string_view path;         // absolute: "/index.html", "/assets/index-….js"
  platform::ByteView compressed;  // one plain brotli stream
  std::size_t size = 0;          // bytes when decompressed
};

class PageAssets {
 public:
  PageAssets() = default;
  // `entries` must be sorted by path and outlive this value (the generated table is static).
  PageAssets(std::span<const PageAsset> entries, std::string_view global_script_hash)
      : entries_(entries), global_script_hash_(global_script_hash) {}

  // Exact path or nothing.
  const PageAsset* find(std::string_view path) const;
  // The decompressed file, or nothing for an unknown path or a damaged entry.
  std::optional<platform::Bytes> read(std::string_view path) const;

  std::span<const PageAsset> entries() const { return entries_; }
  // 'sha256-…' of the page script. No content security policy is configured, so
  // it is added to no page; the per-document table is always empty.
  std::string_view global_script_hash() const { return global_script_hash_; }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& per_document_hashes() const {
    return per_document_hashes_;
  }

 private:
  std::span<const PageAsset> entries_;
  std::string_view global_script_hash_;
  std::vector<std::pair<std::string, std::vector<std::string>>> per_document_hashes_;
};

std::optional<platform::Bytes> decompress(const PageAsset& asset);

// The table built into this program from the page build.
const PageAssets& page_assets();

}  // namespace tarnwick_config
