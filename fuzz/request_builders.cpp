// Tag names, values, paths and request data come from the page unchecked. Every
// builder either refuses them or gives a request whose size fields state exactly
// what follows them; a length field never wraps.
#include <algorithm>
#include <bit>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_path.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/cpf.hpp"

using namespace zel_enip::packets;
using platform::ByteReader;
using platform::Bytes;
using zel_enip::types::CipValue;

namespace {

// The input as parameters: fixed-size numbers first, then the rest as one blob.
struct Params {
  explicit Params(platform::ByteView in) : r(in) {}
  std::uint8_t u8() { return r.u8().value_or(0); }
  std::uint16_t u16() { return r.u16().value_or(0); }
  std::uint32_t u32() { return r.u32().value_or(0); }
  platform::ByteView rest() { return r.rest(); }
  ByteReader r;
};

// Reads one logical segment back; none for a malformed one.
std::optional<std::uint32_t> logical(ByteReader& r, std::uint8_t type) {
  const auto seg = r.u8();
  if (!seg) return std::nullopt;
  if (*seg == type) return r.u8();
  if (*seg == type + 1 && r.skip(1)) return r.u16();
  if (*seg == type + 2 && r.skip(1)) return r.u32();
  return std::nullopt;
}

// Symbolic segment length as written: one byte, or 00 and two bytes from 256 on.
std::size_t symbolic_path_size(std::size_t n) { return (n < 256 ? 2 : 4) + n + n % 2; }

CipValue value_from(Params& p, platform::ByteView text) {
  switch (p.u8() % 7) {
    case 0: return CipValue::of_bool(p.u8() & 1);
    case 1: return CipValue::of_sint(static_cast<std::int8_t>(p.u8()));
    case 2: return CipValue::of_int(static_cast<std::int16_t>(p.u16()));
    case 3: return CipValue::of_dint(static_cast<std::int32_t>(p.u32()));
    case 4: return CipValue::of_real(std::bit_cast<float>(p.u32()));
    case 5: return CipValue::of_string(std::string(text.begin(), text.end()));
    default: return CipValue::of_bytes(Bytes(text.begin(), text.end()));
  }
}

// The bytes a symbolic path takes, read back segment by segment: symbolic
// segments (one- or two-byte length, padded to even) and element segments of
// every size; none when a segment is malformed or the path ends mid-segment.
std::optional<std::size_t> walk_symbolic_path(platform::ByteView path) {
  ByteReader r(path);
  std::size_t segments = 0;
  while (!r.empty()) {
    const auto type = r.u8();
    if (*type == 0x91) {
      const auto length = r.u8();
      if (!length) return std::nullopt;
      std::size_t n = *length;
      // 91 00 alone is the empty name; 91 00 and two bytes a part of 256 bytes or more.
      if (n == 0 && !r.empty()) {
        const auto wide = r.u16();
        if (!wide || *wide < 256) return std::nullopt;
        n = *wide;
      }
      if (!r.skip(n + n % 2)) return std::nullopt;
    } else if (segments > 0 && (*type == 0x28 || *type == 0x29 || *type == 0x2A)) {
      if (!r.skip(*type == 0x28 ? 1 : *type == 0x29 ? 3 : 5)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    ++segments;
  }
  return path.size();
}

void check_tag_request(const platform::Result<Bytes>& req, std::uint8_t service, std::string_view name,
                       std::size_t data_size) {
  // A name with no dot or bracket is one segment, whole.
  const bool plain = name.find_first_of(".[]") == std::string_view::npos;
  if (plain && (name.size() > kMaxSymbolicNameBytes ||
                2 + symbolic_path_size(name.size()) + data_size > kMaxSendRRDataCipSize)) {
    FUZZ_CHECK(!req.ok());
    return;
  }
  if (!req) {
    FUZZ_CHECK(!plain);
    return;
  }
  const Bytes& b = *req;
  FUZZ_CHECK(b.size() >= 4 && b[0] == service && b[2] == 0x91);
  const std::size_t path = b[1] * 2U;
  FUZZ_CHECK(b.size() == 2 + path + data_size);
  FUZZ_CHECK(walk_symbolic_path(platform::ByteView(b).subspan(2, path)) == path);
  if (plain) {
    FUZZ_CHECK(path == symbolic_path_size(name.size()));
    const std::size_t name_at = name.size() < 256 ? 4 : 6;
    const auto* name_bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    FUZZ_CHECK(std::equal(name_bytes, name_bytes + name.size(), b.begin() + static_cast<std::ptrdiff_t>(name_at)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Params p(fuzz::input(data, size));
  const std::uint8_t which = p.u8();
  // Sizes past what an input holds come from a repeat factor on the input's tail.
  const std::size_t repeat = 1 + p.u8() % 64;
  const auto tail = p.rest();
  std::string blob;
  for (std::size_t i = 0; i < repeat; ++i) blob.append(tail.begin(), tail.end());
  Params q(tail);
  const auto blob_bytes = platform::ByteView(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());

  switch (which % 6) {
    case 0: {  // Read Tag
      const std::uint16_t elements = q.u16();
      const auto req = build_read_tag_request(blob, elements);
      check_tag_request(req, 0x4C, blob, 2);
      if (req) FUZZ_CHECK(platform::load_u16le(req->data() + req->size() - 2) == elements);
      break;
    }
    case 1: {  // Write Tag: name from the blob, value from the input's tail
      const CipValue value = value_from(q, q.rest());
      // The builder's default tag type is DINT; BOOL and SINT still go out as one byte.
      const auto enc = encode_cip_write_value(value, zel_enip::types::CipDataType::Dint);
      const auto req = build_write_tag_request(blob, value, 1);
      // A value that does not fit is refused whole, never cut.
      if (!enc) {
        FUZZ_CHECK(!req.ok());
        break;
      }
      check_tag_request(req, 0x4D, blob, 4 + enc->bytes.size());
      if (req) {
        const std::size_t at = 2 + (*req)[1] * 2U;
        FUZZ_CHECK((*req)[at] == enc->type_code && (*req)[at + 1] == 0);
        const auto value_at = req->begin() + static_cast<std::ptrdiff_t>(at + 4);
        FUZZ_CHECK(std::equal(enc->bytes.begin(), enc->bytes.end(), value_at));
      }
      break;
    }
    case 2: {  // EPATH: every segment reads back as written
      const std::uint16_t cls = q.u16();
      const std::uint32_t inst = q.u32();
      const bool with_attr = q.u8() & 1;
      const std::uint16_t attr = q.u16();
      const auto path = build_epath(cls, inst, with_attr ? std::optional<std::uint16_t>(attr) : std::nullopt);
      FUZZ_CHECK(path.path.size() == path.size_words * 2U);
      ByteReader r(path.path);
      FUZZ_CHECK(logical(r, 0x20) == cls);
      FUZZ_CHECK(logical(r, 0x24) == inst);
      if (with_attr) FUZZ_CHECK(logical(r, 0x30) == attr);
      FUZZ_CHECK(r.empty());
      break;
    }
    case 3: {  // generic request: path size and data both where they belong
      const std::uint8_t service = q.u8();
      const std::uint16_t cls = q.u16();
      const std::uint32_t inst = q.u32();
      const auto path = build_epath(cls, inst, std::nullopt);
      const auto req = build_generic_cip_request(service, cls, inst, std::nullopt, blob_bytes);
      const std::size_t total = 2 + path.path.size() + blob_bytes.size();
      FUZZ_CHECK(req.ok() == (total <= kMaxSendRRDataCipSize));
      if (req) {
        FUZZ_CHECK(req->size() == total && (*req)[0] == service && (*req)[1] == path.size_words);
        const auto data_at = req->end() - static_cast<std::ptrdiff_t>(blob.size());
        FUZZ_CHECK(std::equal(blob_bytes.begin(), blob_bytes.end(), data_at));
      }
      break;
    }
    case 4: {  // Forward Open: the two-byte path size covers the path and its pad
      zel_enip::types::ForwardOpenParams fo;
      fo.o_to_t_connection_id = q.u32();
      fo.connection_path.assign(blob_bytes.begin(), blob_bytes.end());
      const auto req = build_forward_open_request(fo);
      const std::size_t n = blob_bytes.size();
      if (!req) {
        FUZZ_CHECK(42 + n + n % 2 > kMaxSendRRDataCipSize || (n + 1) / 2 > 0xFFFF);
        break;
      }
      FUZZ_CHECK(req->size() == 42 + n + n % 2);
      FUZZ_CHECK(platform::load_u16le(req->data() + 40) == (n + 1) / 2);
      FUZZ_CHECK(platform::load_u32le(req->data() + 7) == fo.o_to_t_connection_id);
      break;
    }
    default: {  // SendRRData: the frame's and the item's lengths match the message
      const auto frame = build_send_rr_data(0x01020304, blob_bytes);
      const std::size_t n = blob_bytes.size();
      FUZZ_CHECK(frame.ok() == (n <= kMaxSendRRDataCipSize));
      if (frame) {
        FUZZ_CHECK(frame->size() == 40 + n);
        FUZZ_CHECK(platform::load_u16le(frame->data() + 2) == 16 + n);
        FUZZ_CHECK(platform::load_u16le(frame->data() + 38) == n);
      }
      break;
    }
  }
  return 0;
}
