// Frames a client sends the simulated adapter: the input is a stream of
// encapsulation frames, each handled as the connection task handles it; the
// input as a whole is also one CIP request for the router.
#include <algorithm>

#include <asio.hpp>

#include "fuzz/fuzz_check.hpp"
#include "platform/runtime/runtime.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/connection.hpp"
#include "zel_enip/server/router.hpp"

using namespace zel_enip::server;
namespace rt = platform::rt;

namespace {

ServerStatePtr fixture() {
  using zel_enip::types::CipDataType;
  using zel_enip::types::CipTemplateDef;
  using zel_enip::types::CipTemplateMember;
  const CipTemplateDef motor{"MotorType",
                             {CipTemplateMember{"Speed", CipDataType::Real, 1}, CipTemplateMember{"Run", CipDataType::Bool, 1}},
                             0x0101};
  return make_server_state(
      {{"Alpha", CipDataType::Dint, 1, CipValue::of_dint(5), std::nullopt},
       {"Program:Main.Speed", CipDataType::Real, 1, CipValue::of_real(1.5F), std::nullopt},
       {"Text", CipDataType::String, 1, CipValue::of_string("hello"), std::nullopt},
       {"Motor", CipDataType::Dint, 1, CipValue::of_bytes(motor.pack_instance({12.5, 1})), 0x0101}},
      {motor});
}

void check_reply_frame(const platform::Bytes& reply) {
  FUZZ_CHECK(reply.size() >= 24);
  FUZZ_CHECK(platform::load_u16le(reply.data() + 2) == reply.size() - 24);
  const auto command = platform::load_u16le(reply.data());
  if (command == 0x6F) {
    FUZZ_CHECK(reply.size() >= 40);
    FUZZ_CHECK(platform::load_u16le(reply.data() + 38) == reply.size() - 40);
  } else if (command == 0x70) {
    FUZZ_CHECK(zel_enip::packets::parse_send_unit_data(reply).ok());
  }
}

rt::Task<void> run(asio::io_context& io, platform::ByteView input) {
  auto [log, log_rx] = make_activity_log(64);
  ConnectionContext conn{{}, std::make_shared<WriteHalf>(asio::ip::tcp::socket(io)),
                         std::make_shared<ProducerList>(), 0, fixture(), log};
  platform::ByteView rest = input;
  while (rest.size() >= 24) {
    const std::size_t length = platform::load_u16le(rest.data() + 2);
    if (rest.size() < 24 + length) break;
    const auto header = rest.first(24);
    const auto outcome = co_await handle_frame(conn, header, rest.subspan(24, length));
    rest = rest.subspan(24 + length);
    if (outcome.end) break;
    if (outcome.reply.empty()) continue;
    check_reply_frame(outcome.reply);
    // Replies echo the request's context, except SendUnitData frames, which take a new one.
    if (platform::load_u16le(outcome.reply.data()) != 0x70) {
      FUZZ_CHECK(std::equal(header.begin() + 12, header.begin() + 20, outcome.reply.begin() + 12));
    }
  }
  const auto reply = co_await route_cip(conn.state, log, platform::Bytes(input.begin(), input.end()));
  FUZZ_CHECK(reply.size() >= 4 && reply.size() <= kMaxCipReplySize);
  FUZZ_CHECK(reply[1] == 0 && reply[3] == 0);
  while (log_rx.try_recv()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One event loop per input, on this thread, gone when the input is done: no
  // worker thread keeps caches or tasks from one input to the next, so the leak
  // check sees each input's own allocations only.
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, run(io, fuzz::input(data, size)), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return 0;
}
