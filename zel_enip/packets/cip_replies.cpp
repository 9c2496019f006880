/*
 * Decodes the CIP replies the scanner receives. Read Tag and Write Tag replies are checked here
 * for their reply service and general status, the Forward Open reply goes through strip_cip_reply,
 * and Symbol-object records are read into tags. Status failures become errors whose text comes
 * from cip_reply_status_text, so each message carries both the general and the additional status.
 * parse_symbol_instance is read_symbol_record reduced to its Tag outcome.
 */
#include "zel_enip/packets/cip_replies.hpp"

#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

using client::cip_reply_status_text;
using client::kCipReplyHeaderBytes;
using client::kCipStatusPartialTransfer;
using client::kCipStatusSuccess;

// Each expected reply service is the request's service code with the reply bit set.
constexpr std::uint8_t kReadTagReply = cip_service::kReadTag | cip_service::kReplyBit;
constexpr std::uint8_t kWriteTagReply = cip_service::kWriteTag | cip_service::kReplyBit;
constexpr std::size_t kForwardOpenReplyData = 16;
// In a symbol record's type word, bit 15 marks a structure and the low 12 bits hold its template
// id; for example, 0x8123 gives template 0x123.
constexpr std::uint16_t kStructureBit = 0x8000;
constexpr std::uint16_t kTemplateIdMask = 0x0FFF;
// A structure's type in a Read Tag reply: 0x02A0, then a u16 (the structure
// handle in the published form, the size in this system's adapter's), then the
// instance bytes.
constexpr std::uint8_t kStructureTypeLow = 0xA0;
constexpr std::uint8_t kStructureTypeHigh = 0x02;
// The 4 header bytes, the 2 type bytes and the u16 after them put the instance bytes at offset 8.
constexpr std::size_t kStructureDataAt = 8;

platform::Error unexpected_service(std::uint8_t service) {
  return platform::fail(format_text("Unexpected CIP service reply: 0x%02X", service));
}

platform::Error status_error(const char* what, platform::ByteView reply) {
  return platform::fail(format_text("CIP %s error: ", what) + cip_reply_status_text(reply));
}

}  // namespace

platform::Result<types::CipValue> parse_read_tag_response(platform::ByteView reply) {
  if (reply.size() < kCipReplyHeaderBytes) {
    return platform::fail(format_text("Read tag response too short (%zu bytes)", reply.size()));
  }
  if (reply[0] != kReadTagReply) return unexpected_service(reply[0]);
  if (reply[2] != kCipStatusSuccess && reply[2] != kCipStatusPartialTransfer) {
    return status_error("Read Tag", reply);
  }
  if (reply.size() < 6) return platform::fail("Read tag response missing type/data");
  // The type arrives little-endian, so 0x02A0 appears as A0 then 02; a structure's instance bytes
  // are returned raw, not decoded.
  if (reply[4] == kStructureTypeLow && reply[5] == kStructureTypeHigh) {
    if (reply.size() < kStructureDataAt) return platform::fail("Read tag response missing structure handle");
    const auto instance = reply.subspan(kStructureDataAt);
    return types::CipValue::of_bytes(platform::Bytes(instance.begin(), instance.end()));
  }
  return decode_cip_value(reply[4], reply.subspan(6));
}

platform::Result<void> parse_write_tag_response(platform::ByteView reply) {
  if (reply.size() < kCipReplyHeaderBytes) return platform::fail("Write tag response too short");
  if (reply[0] != kWriteTagReply) return unexpected_service(reply[0]);
  if (reply[2] != kCipStatusSuccess) return status_error("Write Tag", reply);
  return {};
}

platform::Result<types::ForwardOpenResult> parse_forward_open_response(platform::ByteView reply) {
  auto data = client::strip_cip_reply(reply);
  if (!data) return std::move(data).error();
  if (data->size() < kForwardOpenReplyData) {
    return platform::fail(format_text("ForwardOpen reply too short (%zu bytes)", data->size()));
  }
  // The length check above guarantees the 16 bytes these five unchecked reads take (4 + 4 + 2 + 2
  // + 4).
  platform::ByteReader r(*data);
  types::ForwardOpenResult out;
  out.o_to_t_connection_id = *r.u32();
  out.t_to_o_connection_id = *r.u32();
  out.connection_serial = *r.u16();
  out.vendor_id = *r.u16();
  out.originator_serial = *r.u32();
  return out;
}

std::optional<types::CipTag> parse_symbol_instance(platform::ByteView record) {
  auto read = read_symbol_record(record);
  if (read.outcome != SymbolRecord::Outcome::Tag) return std::nullopt;
  return std::move(read.tag);
}

SymbolRecord read_symbol_record(platform::ByteView record) {
  const SymbolRecord unreadable{SymbolRecord::Outcome::Unreadable, {}};
  if (record.size() < 8) return unreadable;
  platform::ByteReader r(record);
  const std::uint32_t n = *r.u32();
  // The record holds a u32 name length, the name, a pad byte when the length is odd, then the u16
  // type word. n + 6 is the least that holds the name and the word; the later skip and u16 reads
  // catch a record that is one pad byte short.
  if (n < 1 || n > 255 || record.size() < n + 6) return unreadable;
  const auto name = r.bytes(n);
  if (!name || !is_valid_utf8(*name)) return unreadable;
  if (n % 2 != 0 && !r.skip(1)) return unreadable;
  const auto word = r.u16();
  if (!word) return unreadable;

  types::CipTag tag;
  tag.name.assign(name->begin(), name->end());
  if ((*word & kStructureBit) != 0) {
    // A structure tag gets type Dint and one element; its template id is what read_template_names
    // later looks up.
    tag.data_type = types::CipDataType::Dint;
    tag.element_count = 1;
    tag.template_id = static_cast<std::uint16_t>(*word & kTemplateIdMask);
    return {SymbolRecord::Outcome::Tag, std::move(tag)};
  }
  const auto type = data_type_from_code(static_cast<std::uint8_t>(*word & 0xFF));
  // A well-formed record of a type outside the table (UINT, UDINT, LREAL, ...).
  if (!type) return {SymbolRecord::Outcome::UnknownType, std::move(tag)};
  tag.data_type = *type;
  // Example: word 0x05C4 gives Dint with count 5; a count of 0 or 1 both mean a single element.
  const std::uint16_t count = (*word >> 8) & 0x7F;
  tag.element_count = count >= 2 ? count : 1;
  return {SymbolRecord::Outcome::Tag, std::move(tag)};
}

}  // namespace zel_enip::packets
