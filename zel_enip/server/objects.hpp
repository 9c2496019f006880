// The fixed CIP objects the router hands requests to: Identity (class 1),
// Electrical Energy (0x4E), Base Energy (0x4F) and the Template object (0x6C).
// Each handler takes the whole CIP request and gives the whole CIP reply
// (4 reply bytes and data); none takes the tag table's lock.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/bytes.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

using platform::Bytes;
using platform::ByteView;

std::optional<Bytes> identity_attribute(std::uint16_t attribute);
std::optional<Bytes> energy_base_attribute(std::uint16_t attribute);
std::optional<Bytes> electrical_energy_attribute(std::uint16_t attribute);

// Get_Attributes_All (0x01) of class 1 instance 1; logs its "identity" entry.
Bytes identity_get_attributes_all(ByteView request, const LogSender& log);

// Get_Attribute_Single (0x0E) of any class.
Bytes handle_get_attribute_single(ByteView request);

// Service 0x03 and service 0x4C on class 0x6C; each logs its "template" entry.
Bytes handle_template_attributes(const EnipServerState& state, ByteView request, const LogSender& log);
Bytes handle_template_read(const EnipServerState& state, ByteView request, const LogSender& log);

}  // namespace zel_enip::server
