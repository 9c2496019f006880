/*
 * Reads and writes the 24-byte encapsulation header and builds whole frames around it. Each field
 * sits at a fixed little-endian offset: command 0, length 2, session 4, status 8, sender context
 * 12, options 20. One process-wide atomic counter gives every frame built through the detail
 * builders its sender context. build_enip_header checks the data size before any context is drawn.
 * The detail builders assume the size already fits. RegisterSession writes its header by hand so
 * that the counter is left alone.
 */
#include "zel_enip/packets/encapsulation.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

// Starts at 1 because fetch_add returns the value before the increment, so the first frame built
// carries 1; the atomic keeps the values distinct across threads.
std::atomic<std::uint64_t> SENDER_CONTEXT_COUNTER{1};

std::string_view enip_command_name(std::uint16_t code) noexcept {
  return find_code_name(kEnipCommands, code).value_or("Unknown");
}

std::string_view enip_status_name(std::uint32_t status) noexcept {
  // The cast below keeps only the low 16 bits, so 0x00010064 would pass as 0x0064; any status that
  // does not fit is named "Unknown" first.
  if (status > 0xFFFF) return "Unknown";
  return find_code_name(kEnipStatuses, static_cast<std::uint16_t>(status)).value_or("Unknown");
}

std::optional<EnipHeader> parse_enip_header(ByteView frame) noexcept {
  // Only the 24 header bytes are required; the length field is not checked against the frame,
  // which is left to callers.
  if (frame.size() < kEnipHeaderSize) return std::nullopt;
  EnipHeader h;
  h.command = platform::load_u16le(frame.data());
  h.length = platform::load_u16le(frame.data() + 2);
  h.session_handle = platform::load_u32le(frame.data() + 4);
  h.status = platform::load_u32le(frame.data() + 8);
  h.sender_context = platform::load_u64le(frame.data() + 12);
  h.options = platform::load_u32le(frame.data() + 20);
  return h;
}

void write_enip_header(platform::ByteWriter& out, const EnipHeader& header) {
  // The order must match the offsets parse_enip_header reads; status and options are written
  // exactly as given.
  out.u16(header.command)
      .u16(header.length)
      .u32(header.session_handle)
      .u32(header.status)
      .u64(header.sender_context)
      .u32(header.options);
}

platform::Result<void> check_enip_data_size(std::size_t size) {
  // 65,535 bytes still fit; 65,536 fails with the sizes in the message.
  if (size <= kMaxEnipDataSize) return {};
  return platform::fail(format_text("Encapsulation data too long: %zu bytes (at most %zu)", size, kMaxEnipDataSize));
}

namespace detail {

platform::ByteWriter begin_fitting_frame(std::uint16_t command, std::uint32_t session_handle, std::size_t length) {
  EnipHeader header;
  header.command = command;
  // Callers must already have checked the size; the cast keeps only the low 16 bits.
  header.length = static_cast<std::uint16_t>(length);
  header.session_handle = session_handle;
  // Drawn here, so every frame built through this function takes exactly one context.
  header.sender_context = SENDER_CONTEXT_COUNTER.fetch_add(1);
  platform::ByteWriter out(kEnipHeaderSize + length);
  write_enip_header(out, header);
  return out;
}

Bytes build_fitting_frame(std::uint16_t command, std::uint32_t session_handle, ByteView data) {
  auto out = begin_fitting_frame(command, session_handle, data.size());
  out.bytes(data);
  return std::move(out).take();
}

}  // namespace detail

platform::Result<Bytes> build_enip_header(std::uint16_t command, std::uint32_t session_handle, ByteView data) {
  // The check comes first, so refused data draws no sender context.
  if (auto fits = check_enip_data_size(data.size()); !fits) return std::move(fits).error();
  return detail::build_fitting_frame(command, session_handle, data);
}

// All header fields other than command and length keep their zero defaults.
Bytes build_register_session_request() {
  // Some devices refuse a non-zero context here, so it takes none from the counter.
  EnipHeader header;
  header.command = kCmdRegisterSession;
  header.length = static_cast<std::uint16_t>(kRegisterSessionData.size());
  platform::ByteWriter out(kEnipHeaderSize + kRegisterSessionData.size());
  write_enip_header(out, header);
  out.bytes(kRegisterSessionData);
  return std::move(out).take();
}

Bytes build_unregister_session_request(std::uint32_t session_handle) {
  // Empty data gives length 0 and a bare 24-byte frame, which still takes the next context.
  return detail::build_fitting_frame(kCmdUnRegisterSession, session_handle, {});
}

}  // namespace zel_enip::packets
