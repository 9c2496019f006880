// Semantic versions as the update check compares them: MAJOR.MINOR.PATCH with
// an optional pre-release, which ranks below its release; build metadata is
// ignored in the order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

Result<Version> parse_version(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace platform::updater
