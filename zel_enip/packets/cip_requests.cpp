/*
 * Encodes CIP requests into byte vectors. Tag reads and writes go through symbolic_request with a
 * path from build_symbolic_path, and attribute and generic services go through logical_request
 * with an Epath from build_epath. Forward Open and Close address the Connection Manager directly
 * and append the caller's connection path with its own two-byte word count. Each builder whose
 * size depends on caller data computes the exact size first and runs check_request_size before
 * writing anything. A request that is too large therefore becomes an error rather than a wrapped
 * length field, and the ByteWriter is given that size up front.
 */
#include "zel_enip/packets/cip_requests.hpp"

#include "zel_enip/packets/cip_path.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

// Connection Manager, class 6 instance 1.
constexpr std::uint8_t kConnectionManagerPath[] = {0x20, 0x06, 0x24, 0x01};

// Checked before anything is built, so no length field is ever cast from a larger size.
platform::Result<void> check_request_size(std::size_t size) {
  if (size > kMaxSendRRDataCipSize) {
    return platform::fail(
        format_text("CIP request too large (%zu bytes, at most %zu)", size, kMaxSendRRDataCipSize));
  }
  return {};
}

// Adds one to an odd length, so 3 gives 4 and 4 stays 4. It matches the pad that
// connection_path_field writes.
std::size_t padded(std::size_t n) { return n + n % 2; }

// The connection path with its size in words, (length + 1) / 2, and an odd length padded.
void connection_path_field(platform::ByteWriter& w, ByteView path) {
  // A 3-byte path gives (3 + 1) / 2 = 2 words, which counts the 4 bytes written once the pad is
  // added.
  w.u16(static_cast<std::uint16_t>((path.size() + 1) / 2));
  w.bytes(path);
  if (path.size() % 2 != 0) w.u8(0);
}

platform::Result<Bytes> logical_request(std::uint8_t service, std::uint16_t class_id, std::uint32_t instance,
                                        std::optional<std::uint16_t> attribute, ByteView data) {
  const Epath epath = build_epath(class_id, instance, attribute);
  // The 2 covers the service byte and the path-size byte.
  const std::size_t size = 2 + epath.path.size() + data.size();
  if (auto ok = check_request_size(size); !ok) return std::move(ok).error();
  platform::ByteWriter w(size);
  // The path size comes from the Epath's own word count, written as one byte.
  w.u8(service).u8(epath.size_words).bytes(epath.path).bytes(data);
  return std::move(w).take();
}

platform::Result<Bytes> symbolic_request(std::uint8_t service, std::string_view name, ByteView data) {
  auto path = build_symbolic_path(name);
  if (!path) return std::move(path).error();
  const std::size_t size = 2 + path->size() + data.size();
  if (auto ok = check_request_size(size); !ok) return std::move(ok).error();
  platform::ByteWriter w(size);
  // build_symbolic_path keeps the path within 255 words.
  w.u8(service).u8(static_cast<std::uint8_t>(path->size() / 2)).bytes(*path).bytes(data);
  return std::move(w).take();
}

}  // namespace

platform::Result<Bytes> build_read_tag_request(std::string_view name, std::uint16_t elements) {
  // Read Tag's service data is only the element count.
  platform::ByteWriter data(2);
  data.u16(elements);
  return symbolic_request(cip_service::kReadTag, name, data.view());
}

platform::Result<Bytes> build_write_tag_request(std::string_view name, const types::CipValue& value,
                                                std::uint16_t elements, types::CipDataType tag_type) {
  // The value is encoded before the path is built, so a value too large for its type fails first.
  // For example, a STRING over 82 bytes fails this way.
  auto encoded = encode_cip_write_value(value, tag_type);
  if (!encoded) return std::move(encoded).error();
  platform::ByteWriter data(4 + encoded->bytes.size());
  // The data is the type code, a zero byte, the element count, then the value bytes. DINT 5 with
  // count 1 gives C4 00 01 00 05 00 00 00.
  data.u8(encoded->type_code).u8(0).u16(elements).bytes(encoded->bytes);
  return symbolic_request(cip_service::kWriteTag, name, data.view());
}

Bytes build_get_attribute_single_request(std::uint16_t class_id, std::uint32_t instance, std::uint16_t attribute) {
  // A logical path and no data always fit.
  return std::move(logical_request(cip_service::kGetAttributeSingle, class_id, instance, attribute, {})).value();
}

platform::Result<Bytes> build_set_attribute_single_request(std::uint16_t class_id, std::uint32_t instance,
                                                           std::uint16_t attribute, ByteView data) {
  return logical_request(cip_service::kSetAttributeSingle, class_id, instance, attribute, data);
}

platform::Result<Bytes> build_generic_cip_request(std::uint8_t service, std::uint16_t class_id,
                                                  std::uint32_t instance, std::optional<std::uint16_t> attribute,
                                                  ByteView data) {
  return logical_request(service, class_id, instance, attribute, data);
}

Bytes build_get_attribute_all_request(std::uint8_t class_id, std::uint32_t instance) {
  platform::ByteWriter w(11);
  w.u8(cip_service::kGetAttributesAll);
  // There are three forms by instance size, each with a 00 after the class byte. Under 0x100: size
  // 3, segment 24, the 8-bit instance and a trailing 00 00, 9 bytes in all. Up to 0xFFFF: size 4,
  // segment 25, a pad byte and a u16. Above that: size 5, segment 26, a pad byte and a u32, 11
  // bytes, the capacity given.
  if (instance < 0x100) {
    w.u8(3).u8(0x20).u8(class_id).u8(0).u8(0x24).u8(static_cast<std::uint8_t>(instance)).u16(0);
  } else if (instance <= 0xFFFF) {
    w.u8(4).u8(0x20).u8(class_id).u8(0).u8(0x25).u8(0).u16(static_cast<std::uint16_t>(instance));
  } else {
    // Same pattern with the 32-bit instance segment.
    w.u8(5).u8(0x20).u8(class_id).u8(0).u8(0x26).u8(0).u32(instance);
  }
  return std::move(w).take();
}

platform::Result<Bytes> build_forward_open_request(const types::ForwardOpenParams& p) {
  // The 42 fixed bytes are 6 of service, path size and Connection Manager path, then 34 of fields
  // up to and including the transport byte, then the 2-byte path size. The padded connection path
  // follows them.
  const std::size_t size = 42 + padded(p.connection_path.size());
  if (auto ok = check_request_size(size); !ok) return std::move(ok).error();
  platform::ByteWriter w(size);
  // Path size 2 words covers the 4-byte Connection Manager path.
  w.u8(cip_service::kForwardOpen).u8(2).bytes(kConnectionManagerPath);
  w.u8(p.timeout_ticks);
  w.u32(p.o_to_t_connection_id).u32(p.t_to_o_connection_id);
  w.u16(p.connection_serial).u16(p.vendor_id).u32(p.originator_serial);
  // The time-out multiplier is followed by three zero bytes.
  w.u8(p.timeout_multiplier).zeros(3);
  w.u32(p.o_to_t_rpi_us).u16(p.o_to_t_params);
  w.u32(p.t_to_o_rpi_us).u16(p.t_to_o_params);
  w.u8(p.transport_class_trigger);
  connection_path_field(w, p.connection_path);
  return std::move(w).take();
}

platform::Result<Bytes> build_forward_close_request(std::uint16_t connection_serial, std::uint16_t vendor_id,
                                                    std::uint32_t originator_serial, ByteView connection_path) {
  // The 16 fixed bytes are 6 of service, size and Connection Manager path, 8 of connection serial,
  // vendor id and originator serial, and 2 of path size.
  const std::size_t size = 16 + padded(connection_path.size());
  if (auto ok = check_request_size(size); !ok) return std::move(ok).error();
  platform::ByteWriter w(size);
  w.u8(cip_service::kForwardClose).u8(2).bytes(kConnectionManagerPath);
  w.u16(connection_serial).u16(vendor_id).u32(originator_serial);
  connection_path_field(w, connection_path);
  return std::move(w).take();
}

}  // namespace zel_enip::packets
