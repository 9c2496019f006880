// What both outside checks build their cases from.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "zel_enip/packets/cip_value.hpp"

namespace codec_checks {

inline constexpr std::uint32_t kSession = 0x00A1B2C3;

inline std::string hex(platform::ByteView b) { return platform::hex_bytes(b, ""); }

// The value of a builder that must succeed; a failure fails the test.
template <class T>
T must(platform::Result<T> r, const std::string& what) {
  if (!r) ADD_FAILURE() << what << ": " << r.error().message();
  return r ? std::move(r).value() : T{};
}

// A Read Tag reply as the adapter answers it: header, type code, 00, value bytes.
inline platform::Bytes read_tag_reply(std::uint8_t code, platform::ByteView value) {
  platform::ByteWriter w;
  w.u8(0xCC).u8(0).u8(0).u8(0).u8(code).u8(0).bytes(value);
  return std::move(w).take();
}

inline platform::Bytes read_tag_reply(const zel_enip::types::CipValue& v) {
  const auto enc = zel_enip::packets::encode_cip_value(v);
  return read_tag_reply(enc.type_code, enc.bytes);
}

}  // namespace codec_checks
