// SendUnitData frames: the connected address item with the connection id, then
// the connected data item with the sequence count and the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel_enip/packets/cpf.hpp"

namespace zel_enip::packets {

// Data offset of the connected data item's payload (after its sequence count).
inline constexpr std::size_t kSendUnitDataPayloadOffset = 22;
// The data item carries the payload and 2 sequence bytes under one 16-bit length,
// and the frame's data carries the 22 bytes before the payload as well.
inline constexpr std::size_t kMaxSendUnitDataItemPayload = 0xFFFF - 2;
inline constexpr std::size_t kMaxSendUnitDataPayload = kMaxEnipDataSize - kSendUnitDataPayloadOffset;

struct SendUnitData {
  std::uint32_t connection_id = 0;
  std::uint16_t sequence = 0;
  Bytes data;
  friend bool operator==(const SendUnitData&, const SendUnitData&) = default;
};

// A whole SendUnitData frame (command 0x0070) with a new sender context. Data that
// would overflow a length field is refused before anything is built.
platform::Result<Bytes> build_send_unit_data(std::uint32_t session_handle, std::uint32_t connection_id,
                                             std::uint16_t sequence, ByteView data);

// What one item gives: a connected address item of at least 4 bytes the connection
// id, a connected data item of at least 2 bytes the sequence count and the data;
// any other item nothing. A later item overrides what an earlier one gave.
void apply_send_unit_data_item(std::uint16_t type, ByteView item, SendUnitData& out);

// Reads a SendUnitData frame, header included. Items may come in either order;
// an item that does not fit the frame's length ends the reading without an error.
platform::Result<SendUnitData> parse_send_unit_data(ByteView frame);

}  // namespace zel_enip::packets
