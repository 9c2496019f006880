// Forward Open and Forward Close as the adapter serves them: no connection table
// and no supervision. A Forward Open is echoed back; when its connection path
// names the Assembly class (segment 20 04) it asks for one more cyclic producer
// on this connection. A Forward Close ends the producers of the connection it
// names.
#include "zel_enip/server/forward_open.hpp"

#include <algorithm>

#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint8_t kForwardOpenReplyService = 0xD4;
constexpr std::uint8_t kForwardCloseReplyService = 0xCE;
constexpr std::uint32_t kDefaultRpiUs = 1'000'000;
// Connection Manager refusal: general status 0x01 with the extended status
// 0x0113, out of connections.
constexpr std::uint8_t kStatusConnectionFailure = 0x01;
constexpr std::uint16_t kExtOutOfConnections = 0x0113;
constexpr std::uint8_t kAssemblyClassSegment[] = {0x20, 0x04};

// Offsets in the CIP request, after service, path size and a path of 2P bytes.
struct ForwardOpenLayout {
  std::size_t path_bytes;
  std::size_t o_to_t_id() const { return path_bytes + 3; }
  std::size_t t_to_o_id() const { return path_bytes + 7; }
  std::size_t connection_serial() const { return path_bytes + 11; }
  std::size_t vendor_id() const { return path_bytes + 13; }
  std::size_t originator_serial() const { return path_bytes + 15; }
  std::size_t fields_end() const { return path_bytes + 19; }
  std::size_t t_to_o_rpi() const { return path_bytes + 29; }
  std::size_t connection_path() const { return path_bytes + 38; }
  // The connection path size: this system's u16 here, the published u8 one
  // byte later (after the transport byte); the path follows both at 2P + 38.
  std::size_t own_path_size() const { return path_bytes + 36; }
  std::size_t published_path_size() const { return path_bytes + 37; }
  // The published layout has one byte more before the ids.
  std::size_t published_triad() const { return connection_serial() + 1; }
};

ConnectionTriad triad_at(ByteView cip, std::size_t at) noexcept {
  return {platform::load_u16le(cip.data() + at), platform::load_u16le(cip.data() + at + 2),
          platform::load_u32le(cip.data() + at + 4)};
}

// The triad a producer is ended by: read where the published layout has it
// when only that layout's path size accounts for the request's length, else
// where this system's layout has it (the triad the reply echoes).
ConnectionTriad forward_open_triad(ByteView cip, const ForwardOpenLayout& at) noexcept {
  const std::size_t length = cip.size();
  const auto fits = [&](std::size_t words) { return length == at.connection_path() + 2 * words; };
  if (length < at.connection_path()) return triad_at(cip, at.connection_serial());
  const bool own = fits(platform::load_u16le(cip.data() + at.own_path_size()));
  const bool published = fits(cip[at.published_path_size()]);
  return published && !own ? triad_at(cip, at.published_triad()) : triad_at(cip, at.connection_serial());
}

// 20 04 anywhere in the connection path [from, to); an inverted range is empty.
bool names_assembly_class(ByteView cip, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (cip[i] == kAssemblyClassSegment[0] && cip[i + 1] == kAssemblyClassSegment[1]) return true;
  }
  return false;
}

}  // namespace

ForwardOpenReply handle_forward_open(ByteView body, const SenderContext& context, ConnectionContext& conn) {
  const ForwardOpenReply refused{build_rr_error(conn.session_handle, context), std::nullopt, {}};
  if (body.size() < 17) return refused;
  const std::size_t length = platform::load_u16le(body.data() + 14);
  if (body.size() < length + 16 || length < 4) return refused;
  const ByteView cip = body.subspan(16, length);
  const ForwardOpenLayout at{2 * std::size_t{cip[1]}};
  if (length < at.fields_end()) return refused;

  const std::uint32_t o_to_t = platform::load_u32le(cip.data() + at.o_to_t_id());
  const std::uint32_t t_to_o = platform::load_u32le(cip.data() + at.t_to_o_id());
  const std::uint16_t serial = platform::load_u16le(cip.data() + at.connection_serial());
  const std::uint16_t vendor = platform::load_u16le(cip.data() + at.vendor_id());
  const std::uint32_t originator = platform::load_u32le(cip.data() + at.originator_serial());
  const std::uint32_t rpi_us =
      length >= at.t_to_o_rpi() + 4 ? platform::load_u32le(cip.data() + at.t_to_o_rpi()) : kDefaultRpiUs;
  const bool producer = names_assembly_class(cip, at.connection_path(), length);

  conn.log.log("forward_open", packets::format_text("ForwardOpen conn_serial=0x%04X t_to_o=0x%08X rpi=%uus",
                                                    static_cast<unsigned>(serial), static_cast<unsigned>(t_to_o),
                                                    static_cast<unsigned>(rpi_us)));

  // The ids and serial numbers are echoed as received; the adapter assigns none.
  platform::ByteWriter reply(20);
  reply.u8(kForwardOpenReplyService).u8(0).u8(0).u8(0);
  reply.u32(o_to_t).u32(t_to_o).u16(serial).u16(vendor).u32(originator);
  ForwardOpenReply out{build_rr_reply(conn.session_handle, context, reply.view()), std::nullopt, {}};
  if (producer) {
    out.producer = ProducerRequest{t_to_o, rpi_us, forward_open_triad(cip, at)};
    // The unsuccessful reply: one additional status word, then the connection
    // triad, the remaining path size and a reserved byte.
    platform::ByteWriter no_room(16);
    no_room.u8(kForwardOpenReplyService).u8(0).u8(kStatusConnectionFailure).u8(1).u16(kExtOutOfConnections);
    no_room.u16(serial).u16(vendor).u32(originator).u8(0).u8(0);
    out.refusal = build_rr_reply(conn.session_handle, context, no_room.view());
  }
  return out;
}

ForwardCloseLayouts forward_close_layouts(ByteView cip) noexcept {
  if (cip.size() < 2) return {};
  const std::size_t at = 2 + 2 * std::size_t{cip[1]};
  ForwardCloseLayouts out;
  // Own: triad, u16 path size in words, path.
  if (cip.size() >= at + 10 && cip.size() == at + 10 + 2 * std::size_t{platform::load_u16le(cip.data() + at + 8)}) {
    out.own = triad_at(cip, at);
  }
  // Published: tick, time-out ticks, triad, u8 path size, reserved, path.
  if (cip.size() >= at + 12 && cip.size() == at + 12 + 2 * std::size_t{cip[at + 10]}) {
    out.published = triad_at(cip, at + 2);
  }
  return out;
}

platform::rt::Task<Bytes> handle_forward_close(ByteView body, const SenderContext& context, ConnectionContext& conn) {
  const std::size_t length = body.size() >= 16 ? platform::load_u16le(body.data() + 14) : 0;
  const auto layouts = forward_close_layouts(body.size() >= 16 + length ? body.subspan(16, length) : ByteView{});
  if (!layouts.own && !layouts.published) {
    co_return build_rr_reply(conn.session_handle, context, cip_status_reply(packets::cip_service::kForwardClose, kStatusNotEnoughData));
  }
  std::size_t aborted = 0;
  ConnectionTriad triad = layouts.published ? *layouts.published : *layouts.own;
  if (conn.producers) {
    auto list = co_await conn.producers->lock();
    const auto names = [&](const ConnectionTriad& t) {
      return std::any_of(list->begin(), list->end(), [&](const ProducerHandle& h) { return h.triad == t; });
    };
    // Where both layouts fit, the one naming a producer of this connection
    // wins; the published one otherwise.
    if (layouts.own && (!layouts.published || (names(*layouts.own) && !names(*layouts.published)))) {
      triad = *layouts.own;
    }
    aborted = std::erase_if(*list, [&](const ProducerHandle& h) {
      if (h.triad != triad) return false;
      h.task.abort();
      return true;
    });
  }
  conn.log.log("forward_close", packets::format_text("ForwardClose \u2014 aborted %zu producer(s)", aborted));
  // The published reply: the triad echoed, an application reply size of 0 and
  // a reserved byte.
  platform::ByteWriter reply(14);
  reply.u8(kForwardCloseReplyService).u8(0).u8(0).u8(0);
  reply.u16(triad.connection_serial).u16(triad.vendor_id).u32(triad.originator_serial).u8(0).u8(0);
  co_return build_rr_reply(conn.session_handle, context, reply.view());
}

}  // namespace zel_enip::server
