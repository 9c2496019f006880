/*
 * Builds the SendRRData data that wraps a CIP message, and names common-packet item types. Both
 * builders check the message size first, then write the same 16 bytes before the message. That
 * prefix holds a zero interface handle and timeout, an item count of 2, a null address item of
 * length 0, and an unconnected data item header with the message length. build_send_rr_data_body
 * returns only this data. build_send_rr_data writes it after the encapsulation header from
 * detail::begin_fitting_frame.
 */
#include "zel_enip/packets/cpf.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

std::string_view cpf_item_type_name(std::uint16_t type) noexcept {
  // A type outside kCpfItemTypes gives "Unknown" rather than an empty result.
  return find_code_name(kCpfItemTypes, type).value_or("Unknown");
}

void write_cpf_prefix(platform::ByteWriter& out, std::uint16_t item_count) {
  out.u32(0).u16(0).u16(item_count);
}

namespace {

platform::Result<void> check_send_rr_data_size(ByteView cip_message) {
  // The message plus its 16 prefix bytes must fit the encapsulation data limit, which allows at
  // most 65,519 message bytes.
  if (cip_message.size() > kMaxSendRRDataCipSize) {
    return platform::fail(format_text("CIP message too long for SendRRData: %zu bytes (at most %zu)",
                                      cip_message.size(), kMaxSendRRDataCipSize));
  }
  return {};
}

void write_send_rr_data_body(platform::ByteWriter& out, ByteView cip_message) {
  write_cpf_prefix(out, 2);
  out.u16(kItemNullAddress).u16(0);
  // The size check bounds the length to 65,519, so the 16-bit length field can hold it.
  out.u16(kItemUnconnectedData).u16(static_cast<std::uint16_t>(cip_message.size()));
  out.bytes(cip_message);
}

}  // namespace

platform::Result<Bytes> build_send_rr_data_body(ByteView cip_message) {
  if (auto fits = check_send_rr_data_size(cip_message); !fits) return std::move(fits).error();
  // The capacity is exactly 16 + n, the size of the finished body.
  platform::ByteWriter out(kSendRRDataCipOffset + cip_message.size());
  write_send_rr_data_body(out, cip_message);
  return std::move(out).take();
}

platform::Result<Bytes> build_send_rr_data(std::uint32_t session_handle, ByteView cip_message) {
  if (auto fits = check_send_rr_data_size(cip_message); !fits) return std::move(fits).error();
  // Header and body in one buffer: every request of the scanner is one of these.
  auto out = detail::begin_fitting_frame(kCmdSendRRData, session_handle, kSendRRDataCipOffset + cip_message.size());
  write_send_rr_data_body(out, cip_message);
  return std::move(out).take();
}

}  // namespace zel_enip::packets
