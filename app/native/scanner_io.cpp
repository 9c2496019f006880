#include <string>
#include <utility>

#include "app/native/events.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

namespace zc = zel_enip::client;

rt::Task<void> io_pump(std::shared_ptr<platform::shell::AppHandle> app, std::shared_ptr<zc::IoConnection> connection) {
  for (;;) {
    auto sample = co_await connection->next_sample();
    if (!sample) {
      // Aborted: whoever stopped the reader closes the session, after a
      // Forward Close or without one. Ended on its own: the session closes
      // now; the page learns of the end from the events stopping, by design.
      const asio::cancellation_state stop = co_await asio::this_coro::cancellation_state;
      if (stop.cancelled() == asio::cancellation_type::none) connection->drop();
      co_return;
    }
    if (app) emit_value(*app, kIoEvent, *sample);
  }
}

rt::Task<CommandResult> io_open_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::ForwardOpenParams params, rt::Clock::duration connect_limit) {
  // First of all, so a running reader stops even when the rest fails.
  co_await stop_io(state);
  std::string addr;
  {
    auto current = co_await state->scanner.current_config->lock();
    if (!current->has_value()) co_return platform::fail(kNotConnected);
    addr = (*current)->host + ":" + std::to_string((*current)->port);
  }
  auto opened = co_await zc::IoConnection::open(std::move(addr), std::move(params), connect_limit);
  if (!opened) co_return std::move(opened).error();
  const zel_enip::types::ForwardOpenResult result = opened->result;
  auto connection = std::make_shared<zc::IoConnection>(std::move(opened->connection));
  auto reader = rt::spawn("io_pump", io_pump(std::move(app), connection));
  {
    auto io = co_await state->io->lock();
    // An overlapping io_open may have stored its reader meanwhile: it is stopped,
    // so no reader runs on without a handle to stop it.
    if (auto displaced = std::exchange(*io, IoState{std::move(reader), std::move(connection)})) {
      displaced->reader.abort();
    }
  }
  co_return platform::json::to_json(result);
}

rt::Task<CommandResult> io_open(CommandContext ctx, ForwardOpenArgs args) {
  co_return co_await io_open_with(std::move(ctx.app), std::move(ctx.state), std::move(args.params),
                                  zc::kIoConnectLimit);
}

rt::Task<void> stop_io(AppStatePtr state) {
  auto io = co_await state->io->lock();
  if (auto open = std::exchange(*io, std::nullopt)) open->reader.abort();
}

rt::Task<platform::Result<void>> close_io(AppStatePtr state, rt::Clock::duration limit) {
  std::optional<IoState> open;
  {
    auto io = co_await state->io->lock();
    open = std::exchange(*io, std::nullopt);
  }
  if (!open) co_return platform::Result<void>{};
  // A reader that ended on its own has closed its session already.
  const bool ended = open->reader.is_finished();
  // The session is the reader's until it has ended; only then may the Forward
  // Close use it. Bytes the reader had read stay in the session's buffer.
  open->reader.abort();
  co_await open->reader.join();
  if (ended) co_return platform::Result<void>{};
  co_return co_await open->connection->close(limit);
}

rt::Task<CommandResult> io_stop(CommandContext ctx, NoArgs) {
  // The reader is stopped and the session closed whatever the Forward Close
  // gives; a failed one is the answer, for the page to log.
  auto closed = co_await close_io(std::move(ctx.state), zc::kIoCloseLimit);
  if (!closed) co_return std::move(closed).error();
  co_return Json(nullptr);
}

}  // namespace tarnwick_lib::scanner
