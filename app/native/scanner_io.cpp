#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/native/events.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

namespace zc = zel_enip::client;

namespace {

// Why a reader ended on its own: its session's end, or a frame it could not take.
std::string own_end_reason(const platform::Error& failure) {
  if (failure.message().starts_with("Read UnitData")) return std::string(kIoEndedByDeviceText);
  return std::string(kIoFrameNotUnderstoodPrefix) + failure.message();
}

}  // namespace

rt::Task<void> io_pump(std::shared_ptr<platform::shell::AppHandle> app, std::shared_ptr<zc::IoConnection> connection,
                       std::shared_ptr<IoEndNotice> notice) {
  for (;;) {
    auto sample = co_await connection->next_sample();
    if (!sample) {
      // Aborted: whoever stopped the reader closes the session and tells the
      // page. Ended on its own: the session closes now and the page is told why.
      const asio::cancellation_state stop = co_await asio::this_coro::cancellation_state;
      if (stop.cancelled() == asio::cancellation_type::none) {
        connection->drop();
        if (notice) notice->tell(own_end_reason(sample.error()));
      }
      co_return;
    }
    if (app) emit_value(*app, kIoEvent, *sample);
  }
}

rt::Task<CommandResult> io_open_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::ForwardOpenParams params, rt::Clock::duration connect_limit) {
  // A connect or disconnect that begins from here on ends this open.
  const auto& control = state->scanner.control;
  const std::uint64_t called_in = control->epoch();
  // First of all, so a running reader stops even when the rest fails.
  co_await stop_io(state, kIoReplacedText);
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
  auto notice = std::make_shared<IoEndNotice>(app);
  std::optional<IoState> displaced;
  bool ended = false;
  {
    auto io = co_await state->io->lock();
    // Checked under the io lock, which a disconnect or connect takes only after
    // moving the epoch on: either it sees this reader and stops it, or no
    // reader starts.
    ended = control->epoch() != called_in;
    if (!ended) {
      auto reader = rt::spawn("io_pump", io_pump(app, connection, notice));
      // An overlapping io_open may have stored its reader meanwhile: it is stopped,
      // so no reader runs on without a handle to stop it.
      displaced = std::exchange(*io, IoState{std::move(reader), connection, std::move(notice)});
    }
  }
  if (ended) {
    // The device's connection is closed as io_stop would, the session with it.
    co_await connection->close(zc::kIoCloseLimit);
    connection->drop();
    co_return platform::fail(std::string(control->last_was_connect() ? kIoEndedByConnectText : kIoEndedByDisconnectText));
  }
  if (displaced) co_await end_reader(std::move(*displaced), kIoReplacedText);
  co_return platform::json::to_json(result);
}

rt::Task<CommandResult> io_open(CommandContext ctx, ForwardOpenArgs args) {
  co_return co_await io_open_with(std::move(ctx.app), std::move(ctx.state), std::move(args.params),
                                  zc::kIoConnectLimit);
}

rt::Task<void> end_reader(IoState open, std::string_view reason) {
  open.reader.abort();
  // Joined, so no sample of it is emitted after the stopping command answers.
  co_await open.reader.join();
  if (open.notice) open.notice->tell(reason);
}

rt::Task<void> stop_io(AppStatePtr state, std::string_view reason) {
  std::optional<IoState> open;
  {
    auto io = co_await state->io->lock();
    open = std::exchange(*io, std::nullopt);
  }
  if (open) co_await end_reader(std::move(*open), reason);
}

rt::Task<platform::Result<bool>> close_io(AppStatePtr state, rt::Clock::duration limit) {
  std::optional<IoState> open;
  {
    auto io = co_await state->io->lock();
    open = std::exchange(*io, std::nullopt);
  }
  if (!open) co_return false;
  // The session is the reader's until it has ended; only then may the Forward
  // Close use it. Bytes the reader had read stay in the session's buffer.
  open->reader.abort();
  co_await open->reader.join();
  // A reader that ended on its own has told the page and closed its session already.
  if (open->notice && !open->notice->claim()) co_return false;
  auto closed = co_await open->connection->close(limit);
  if (!closed) co_return std::move(closed).error();
  co_return true;
}

rt::Task<CommandResult> io_stop(CommandContext ctx, NoArgs) {
  // The reader is stopped and the session closed whatever the Forward Close
  // gives; a failed one is the answer, for the page to log.
  auto closed = co_await close_io(std::move(ctx.state), zc::kIoCloseLimit);
  if (!closed) co_return std::move(closed).error();
  co_return Json{{"forward_close_sent", *closed}};
}

}  // namespace tarnwick_lib::scanner
