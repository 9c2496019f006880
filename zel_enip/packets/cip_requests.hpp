// The CIP requests the scanner sends: service code, path size in words, path,
// service data. Builders whose size depends on the caller's data return a Result:
// they refuse what the one-byte path size or the 16-bit frame lengths cannot state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::packets {

using platform::ByteView;
using platform::Bytes;

namespace cip_service {
inline constexpr std::uint8_t kGetAttributesAll = 0x01;
inline constexpr std::uint8_t kGetAttributeSingle = 0x0E;
inline constexpr std::uint8_t kSetAttributeSingle = 0x10;
inline constexpr std::uint8_t kReadTag = 0x4C;
inline constexpr std::uint8_t kWriteTag = 0x4D;
inline constexpr std::uint8_t kForwardClose = 0x4E;
inline constexpr std::uint8_t kReadTagFragmented = 0x52;
inline constexpr std::uint8_t kForwardOpen = 0x54;
inline constexpr std::uint8_t kGetInstanceAttributeList = 0x55;
inline constexpr std::uint8_t kReplyBit = 0x80;
}  // namespace cip_service

inline constexpr std::uint16_t kSymbolClass = 0x6B;

// A request must fit one SendRRData frame (kMaxSendRRDataCipSize, 65519 bytes).

platform::Result<Bytes> build_read_tag_request(std::string_view name, std::uint16_t elements);

// The type code and value bytes come from the value's own case (BOOL and SINT
// as 1 byte per element); Bytes written to a LINT tag go out as LINT.
platform::Result<Bytes> build_write_tag_request(std::string_view name, const types::CipValue& value,
                                                std::uint16_t elements,
                                                types::CipDataType tag_type = types::CipDataType::Dint);

Bytes build_get_attribute_single_request(std::uint16_t class_id, std::uint32_t instance, std::uint16_t attribute);

platform::Result<Bytes> build_set_attribute_single_request(std::uint16_t class_id, std::uint32_t instance,
                                                           std::uint16_t attribute, ByteView data);

platform::Result<Bytes> build_generic_cip_request(std::uint8_t service, std::uint16_t class_id,
                                                  std::uint32_t instance, std::optional<std::uint16_t> attribute,
                                                  ByteView data);

// The browse form both sides of this system use: a 00 after the class segment and
// a path size one word above the published path (01 03 20 cc 00 24 ii 00 00).
Bytes build_get_attribute_all_request(std::uint8_t class_id, std::uint32_t instance);

// One byte (time-out ticks) before the O->T connection id and a two-byte
// connection path size, as the adapter reads it.
platform::Result<Bytes> build_forward_open_request(const types::ForwardOpenParams& params);

// No priority/time-out bytes after the request path; two-byte path size.
platform::Result<Bytes> build_forward_close_request(std::uint16_t connection_serial, std::uint16_t vendor_id,
                                                    std::uint32_t originator_serial, ByteView connection_path);

}  // namespace zel_enip::packets
