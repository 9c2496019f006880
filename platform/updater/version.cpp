/*
 * Parses semantic version text into a Version and orders two Versions. parse_version drops
 * everything after the first '+', splits a pre-release off at the first '-' into dot-separated
 * identifiers, then reads exactly three dot-separated numbers. compare orders by major, minor and
 * patch, then by the pre-release identifiers.
 */
#include "platform/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace platform::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool number(std::string_view s, std::uint64_t& out) {
  // Rejects leading zeros ("01" fails, "0" passes); from_chars also fails on values above the
  // uint64 range.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    // Hyphens are allowed, so "1.0.0-rc-1" yields the single identifier "rc-1".
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto bad = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);
  Version v;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    for (;;) {
      auto dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      // Empty identifiers fail, as in "1.0.0-" or "1.0.0-a..b"; numeric ones must not have leading
      // zeros.
      if (!identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre_release.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre = pre.substr(dot + 1);
    }
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    if (!number(rest.substr(0, dot), *parts[i])) return bad();
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, more identifiers rank higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace platform::updater
