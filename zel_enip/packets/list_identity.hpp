// ListIdentity: the request the scanner broadcasts, the reply the simulated
// device sends, and the reading of a reply into an EnipDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::packets {

using types::EnipDevice;

// The identity the simulated device reports in its ListIdentity reply and through
// its Identity object.
struct SimulatedIdentity {
  std::uint16_t vendor_id;
  std::uint16_t device_type;
  std::uint16_t product_code;
  std::uint8_t revision_major;
  std::uint8_t revision_minor;
  std::uint16_t status;
  std::uint32_t serial_number;
  std::string_view product_name;
  std::uint8_t state;
};

inline constexpr SimulatedIdentity kSimulatedIdentity{1, 14, 80, 20, 11, 0x0020, 0x12345678, "ENIP-Sim", 4};

// Size of the simulated device's reply frame.
inline constexpr std::size_t kListIdentityResponseSize = 61;

// The bare 24-byte header: command 0x0063, length 0, session 0, a new sender context.
Bytes build_list_identity_request();

// The simulated device's fixed reply ("ENIP-Sim", serial 0x12345678), a new
// sender context each time.
Bytes build_list_identity_response();

// One reply datagram; empty unless it holds an identity item that reads. Both this
// system's own layout and the published one (item count first) are read.
std::optional<EnipDevice> parse_list_identity_response(ByteView frame);

// One identity item in this system's own layout (vendor id first, state at the
// next even offset after the name). `host` is left empty and `port` 44818.
std::optional<EnipDevice> parse_identity_object(ByteView item);

}  // namespace zel_enip::packets
