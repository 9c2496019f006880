#include "zel_enip/packets/list_identity.hpp"

#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/vendors.hpp"

namespace zel_enip::packets {

namespace {

// Vendor id to serial number: the part of an identity item both layouts share.
constexpr std::size_t kIdentityFixedSize = 14;
// The published identity item starts with the encapsulation protocol version (2)
// and a socket address (16) before the vendor id.
constexpr std::size_t kPublishedIdentityPrefix = 18;

enum class StatePlacement { NextEven, AfterName };

std::optional<EnipDevice> read_identity(ByteView item, StatePlacement placement) {
  if (item.size() < kIdentityFixedSize) return std::nullopt;
  platform::ByteReader r(item);
  EnipDevice d;
  d.vendor_id = *r.u16();
  d.device_type = *r.u16();
  d.product_code = *r.u16();
  d.revision_major = *r.u8();
  d.revision_minor = *r.u8();
  d.status = *r.u16();
  d.serial_number = *r.u32();
  std::size_t state_at = kIdentityFixedSize;
  if (auto name_length = r.u8()) {
    if (auto name = r.bytes(*name_length)) {
      d.product_name = utf8_lossy(*name);
      while (!d.product_name.empty() && d.product_name.back() == '\0') d.product_name.pop_back();
    }
    state_at = kIdentityFixedSize + 1 + *name_length;
  }
  if (placement == StatePlacement::NextEven) state_at += state_at & 1;
  d.state = state_at < item.size() ? item[state_at] : 0;
  d.vendor_name = std::string(vendor_name_for_id(d.vendor_id));
  return d;
}

// The first identity item among `count` items starting at `at`, within `data`;
// empty when the walk ends without one (an item that runs past the data ends it).
std::optional<ByteView> find_identity_item(ByteView data, std::size_t count, std::size_t at) {
  platform::ByteReader r(data);
  if (!r.skip(at)) return std::nullopt;
  for (std::size_t i = 0; i < count && r.remaining() >= 4; ++i) {
    const std::uint16_t type = *r.u16();
    const std::uint16_t length = *r.u16();
    auto item = r.bytes(length);
    if (!item) return std::nullopt;
    if (type == kItemIdentity) return item;
  }
  return std::nullopt;
}

// Interface handle and timeout, then the item count at 6 and the items at 8.
std::optional<EnipDevice> parse_own_layout(ByteView data) {
  if (data.size() < kCpfPrefixSize) return std::nullopt;
  auto item = find_identity_item(data, platform::load_u16le(data.data() + 6), kCpfPrefixSize);
  if (!item) return std::nullopt;
  return parse_identity_object(*item);
}

// Item count at 0 and the items at 2, as real devices answer.
std::optional<EnipDevice> parse_published_layout(ByteView data) {
  if (data.size() < 2) return std::nullopt;
  auto item = find_identity_item(data, platform::load_u16le(data.data()), 2);
  if (!item || item->size() < kPublishedIdentityPrefix) return std::nullopt;
  return read_identity(item->subspan(kPublishedIdentityPrefix), StatePlacement::AfterName);
}

}  // namespace

Bytes build_list_identity_request() { return detail::build_fitting_frame(kCmdListIdentity, 0, {}); }

Bytes build_list_identity_response() {
  const auto& id = kSimulatedIdentity;
  platform::ByteWriter item;
  item.u16(id.vendor_id).u16(id.device_type).u16(id.product_code);
  item.u8(id.revision_major).u8(id.revision_minor).u16(id.status).u32(id.serial_number);
  item.u8(static_cast<std::uint8_t>(id.product_name.size())).text(id.product_name);
  if (item.size() % 2 != 0) item.u8(0);
  item.u8(id.state);

  platform::ByteWriter data(kListIdentityResponseSize - kEnipHeaderSize);
  write_cpf_prefix(data, 1);
  data.u16(kItemIdentity).u16(static_cast<std::uint16_t>(item.size())).bytes(item.view());
  return detail::build_fitting_frame(kCmdListIdentity, 0, data.view());
}

// The system's own layout is tried first, then the published one. A real device's
// reply does not pass the own walk: the bytes that walk takes for the first item's
// type and length are the socket address family and port, which make no identity
// item that fits the frame. This system's own reply read as published has item
// count 0 (its interface handle), so it never gets a second reading.
std::optional<EnipDevice> parse_list_identity_response(ByteView frame) {
  const auto header = parse_enip_header(frame);
  if (!header || header->command != kCmdListIdentity) return std::nullopt;
  if (frame.size() < kEnipHeaderSize + header->length) return std::nullopt;
  const ByteView data = frame.subspan(kEnipHeaderSize, header->length);
  if (auto device = parse_own_layout(data)) return device;
  return parse_published_layout(data);
}

std::optional<EnipDevice> parse_identity_object(ByteView item) {
  return read_identity(item, StatePlacement::NextEven);
}

}  // namespace zel_enip::packets
