#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/native/events.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_lost.hpp"
#include "app/native/scanner_services.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

using zel_enip::client::EnipClient;
using zel_enip::client::ProtocolError;

namespace {
// A busy poll captures thousands of frames a second, and every piece of work
// handed to the pages costs each of them a script: what is queued already goes
// out as one run of events, so a forwarder that falls behind catches up in
// fewer pieces. It never waits for more, so no frame is held back.
constexpr std::size_t kPacketRunMax = 512;

// Marks a connect's ticket settled when its body ends, however it ends.
struct SettleOnExit {
  ScannerControl& control;
  std::uint64_t ticket;
  ~SettleOnExit() { control.settle(ticket); }
};

}  // namespace

rt::Task<void> packet_forwarder(std::shared_ptr<platform::shell::AppHandle> app,
                                zel_enip::client::PacketReceiver records) {
  std::vector<zel_enip::types::PacketRecord> run;
  auto send_run = [&] {
    if (app && !run.empty()) emit_values(*app, kPacketEvent, run);
    run.clear();
  };
  for (;;) {
    auto captured = co_await records.recv();
    if (!captured) co_return;
    while (captured) {
      if (auto* record = std::get_if<zel_enip::types::PacketRecord>(&*captured)) {
        run.push_back(std::move(*record));
      } else {
        send_run();
        if (app) emit_value(*app, kPacketsDroppedEvent, std::get<zel_enip::client::DroppedPackets>(*captured));
      }
      if (run.size() >= kPacketRunMax) break;
      captured = records.try_recv();
    }
    send_run();
    // Yielding here lets an abort from disconnect land between runs instead
    // of after the whole queue.
    co_await asio::post(asio::use_awaitable);
  }
}

rt::Task<CommandResult> connect_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::EnipConfig config, ClientLimits limits,
                                     std::optional<std::uint64_t> arrived) {
  const auto& control = state->scanner.control;
  const std::uint64_t ticket = arrived ? *arrived : control->begin_connect();
  // Commands called while this connect runs wait for its end, whatever it is.
  const SettleOnExit settle{*control, ticket};
  auto connected = co_await EnipClient::connect(config, limits);
  if (!connected) co_return connected.error().to_error();
  EnipClient client = std::move(connected).value();
  if (!control->is_latest(ticket)) co_return ProtocolError::connection_failed(std::string(kSupersededText)).to_error();

  // Installed before any other task can see the client, so RegisterSession is never captured.
  auto [sink, records] = zel_enip::client::make_capture_channel();
  co_await client.set_packet_sink(std::move(sink));
  co_await client.set_lost_hook(session_lost_hook(app, state, client.stop_handle()));

  // The old session's exchange in progress ends now, so this connect does not wait behind it.
  control->stop_all(ticket);
  {
    auto cell = co_await state->scanner.client->lock();
    // A connect or disconnect that started after this one has the last word;
    // this session closes (dropped here) without being seen.
    if (!control->is_latest(ticket)) {
      co_return ProtocolError::connection_failed(std::string(kSupersededText)).to_error();
    }
    control->set_session(client.stop_handle(), client.loop(), ticket);
    // Dropping the old client closes its connection without UnRegisterSession.
    *cell = std::move(client);
  }
  auto forwarder = rt::spawn_on(rt::side_loop(), "packet_forwarder", packet_forwarder(std::move(app), std::move(records)));
  {
    auto tasks = co_await state->scanner_tasks->lock();
    // The old forwarder is not aborted: it emits what its session queued and ends.
    tasks->packet_forwarder = std::move(forwarder);
  }
  {
    auto current = co_await state->scanner.current_config->lock();
    *current = std::move(config);
  }
  // The I/O of the last device ends with its session.
  co_await stop_io(state, kIoEndedByConnectText, ticket - 1);
  co_return Json(nullptr);
}

rt::Task<CommandResult> connect(CommandContext ctx, ConnectArgs args) {
  co_return co_await connect_with(std::move(ctx.app), std::move(ctx.state), std::move(args.config), ClientLimits{},
                                  ctx.session);
}

rt::Task<CommandResult> disconnect(CommandContext ctx, NoArgs) {
  AppStatePtr state = std::move(ctx.state);
  const auto& control = state->scanner.control;
  // Supersedes connects still under way, and ends a stuck exchange instead of
  // waiting behind it. A session that a connect called after this disconnect
  // installed (this task ran late) is not this disconnect's to end.
  const std::uint64_t ticket = ctx.session ? *ctx.session : control->begin_disconnect();
  control->stop_all(ticket);
  if (!control->session_older_than(ticket)) co_return Json(nullptr);
  {
    auto cell = co_await state->scanner.client->lock();
    if (!control->session_older_than(ticket)) co_return Json(nullptr);
    std::optional<EnipClient> client = std::exchange(*cell, std::nullopt);
    control->set_session(nullptr);
    if (client) co_await client->disconnect();
  }
  {
    auto tasks = co_await state->scanner_tasks->lock();
    // A later connect's forwarder is left running (it installs its session first).
    if (control->session_older_than(ticket)) {
      if (auto handle = std::exchange(tasks->packet_forwarder, std::nullopt)) handle->abort();
    }
  }
  // Every reader opened before it or in its epoch: no session is left for one.
  co_await stop_io(std::move(state), kIoEndedByDisconnectText, ticket);
  co_return Json(nullptr);
}

rt::Task<CommandResult> scanner_status(CommandContext ctx, NoArgs) {
  // Set and cleared with the client cell's content, so read without waiting for the cell.
  co_return Json(ctx.state->scanner.control->session_loop().has_value());
}

}  // namespace tarnwick_lib::scanner
