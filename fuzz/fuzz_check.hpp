// What every fuzz target shares: the input as a byte view, and a property check
// that stops the run (so libFuzzer saves the input) when a parser breaks a promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/base/bytes.hpp"

namespace fuzz {

inline platform::ByteView input(const std::uint8_t* data, std::size_t size) noexcept {
  return platform::ByteView(data, size);
}

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::broken(#cond, __FILE__, __LINE__); \
  } while (0)
