/*
 * Scans an object's keys in order and fails on the first one already seen. A non-object passes, so
 * the positional array form still reads. The string_views point into value's keys and live only
 * during the scan.
 */
#include "zel_enip/sim/strict_json.hpp"

#include <set>
#include <string>
#include <string_view>

namespace zel_enip::sim {

platform::Result<void> check_unique_keys(const Json& value) {
  if (!value.is_object()) return {};
  std::set<std::string_view> seen;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!seen.insert(it.key()).second) return platform::fail("duplicate field `" + it.key() + "`");
  }
  return {};
}

}  // namespace zel_enip::sim
