#include <utility>

#include "app/native/events.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

using zel_enip::client::EnipClient;
using zel_enip::types::PacketRecord;

rt::Task<void> packet_forwarder(std::shared_ptr<platform::shell::AppHandle> app,
                                zel_enip::client::PacketReceiver records) {
  for (;;) {
    auto record = co_await records.recv();
    if (!record) co_return;
    if (app) emit_value(*app, kPacketEvent, *record);
    // A queued record is taken without suspending; yielding here lets an abort
    // from disconnect land between records instead of after the whole queue.
    co_await asio::post(asio::use_awaitable);
  }
}

rt::Task<CommandResult> connect_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::EnipConfig config, ClientLimits limits) {
  auto connected = co_await EnipClient::connect(config, limits);
  if (!connected) co_return connected.error().to_error();
  EnipClient client = std::move(connected).value();

  // Installed before any other task can see the client, so RegisterSession is never captured.
  auto channel = rt::channel<PacketRecord>();
  co_await client.set_packet_sink(std::move(channel.first));
  auto forwarder =
      rt::spawn_on(rt::side_loop(), "packet_forwarder", packet_forwarder(std::move(app), std::move(channel.second)));

  {
    auto tasks = co_await state->scanner_tasks->lock();
    // The old forwarder is not aborted: it emits what its session queued and ends.
    tasks->packet_forwarder = std::move(forwarder);
  }
  {
    auto cell = co_await state->scanner.client->lock();
    // Dropping the old client closes its connection without UnRegisterSession.
    *cell = std::move(client);
  }
  {
    auto current = co_await state->scanner.current_config->lock();
    *current = std::move(config);
  }
  co_return Json(nullptr);
}

rt::Task<CommandResult> connect(CommandContext ctx, ConnectArgs args) {
  co_return co_await connect_with(std::move(ctx.app), std::move(ctx.state), std::move(args.config), ClientLimits{});
}

rt::Task<CommandResult> disconnect(CommandContext ctx, NoArgs) {
  AppStatePtr state = std::move(ctx.state);
  {
    auto cell = co_await state->scanner.client->lock();
    std::optional<EnipClient> client = std::exchange(*cell, std::nullopt);
    if (client) co_await client->disconnect();
  }
  {
    auto tasks = co_await state->scanner_tasks->lock();
    if (auto handle = std::exchange(tasks->packet_forwarder, std::nullopt)) handle->abort();
  }
  co_await stop_io(std::move(state));
  co_return Json(nullptr);
}

}  // namespace tarnwick_lib::scanner
