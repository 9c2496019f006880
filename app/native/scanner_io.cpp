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

// Why io_open called in `epoch` opens nothing: there was no session to open
// for, or a later connect or disconnect ended it; nullopt while it lasts.
std::optional<std::string_view> io_session_gone(const ScannerControl& control, std::uint64_t epoch) {
  if (ScannerControl::begun_without_session(epoch)) return kNotConnected;
  if (control.epoch() != epoch) return control.last_was_connect() ? kIoEndedByConnectText : kIoEndedByDisconnectText;
  if (!control.has_session()) return kNotConnected;
  return std::nullopt;
}

using Opened = platform::Result<zc::OpenedIo>;

rt::Task<void> open_into(std::shared_ptr<Opened> out, std::string addr, zel_enip::types::ForwardOpenParams params,
                         rt::Clock::duration connect_limit) {
  *out = co_await zc::IoConnection::open(std::move(addr), std::move(params), connect_limit);
}

rt::Task<void> abort_when_moved_on(std::shared_ptr<ScannerControl> control, std::uint64_t epoch,
                                   rt::TaskHandle opening) {
  co_await control->moved_on(epoch);
  opening.abort();
}

// IoConnection::open, ended at once by a connect or disconnect that begins
// meanwhile, as a stuck scanner exchange is, instead of after its limit
// against a silent device. Ended so, its session is closed and the answer is
// for io_session_gone to give.
rt::Task<Opened> open_while_current(std::shared_ptr<ScannerControl> control, std::uint64_t epoch, std::string addr,
                                    zel_enip::types::ForwardOpenParams params, rt::Clock::duration connect_limit) {
  auto out = std::make_shared<Opened>(platform::fail(std::string(zc::kSessionStoppedText)));
  auto opening = rt::spawn("io_open", open_into(out, std::move(addr), std::move(params), connect_limit));
  auto watch = rt::spawn("io_open_watch", abort_when_moved_on(std::move(control), epoch, opening));
  co_await opening.join();
  watch.abort();
  co_await watch.join();
  co_return std::move(*out);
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
                                     zel_enip::types::ForwardOpenParams params, rt::Clock::duration connect_limit,
                                     std::optional<std::uint64_t> arrived) {
  // The scanner session of this epoch is the one it opens for; a connect or
  // disconnect that begins from here on ends this open.
  const auto& control = state->scanner.control;
  const std::uint64_t called_in = arrived ? *arrived : control->epoch();
  // First of all, so a running reader stops even when the rest fails; one
  // opened for a later call is not this call's to stop.
  co_await stop_io(state, kIoReplacedText, called_in);
  // A connect under way when it was called brings the device it opens to.
  co_await control->settled(called_in);
  if (auto gone = io_session_gone(*control, called_in)) co_return platform::fail(std::string(*gone));
  std::string addr;
  {
    auto current = co_await state->scanner.current_config->lock();
    if (!current->has_value()) co_return platform::fail(kNotConnected);
    addr = (*current)->host + ":" + std::to_string((*current)->port);
  }
  // Read after the check: a later connect writes the settings only after it has begun.
  if (auto gone = io_session_gone(*control, called_in)) co_return platform::fail(std::string(*gone));
  auto opened = co_await open_while_current(control, called_in, std::move(addr), std::move(params), connect_limit);
  if (!opened) {
    if (auto gone = io_session_gone(*control, called_in)) co_return platform::fail(std::string(*gone));
    co_return std::move(opened).error();
  }
  const zel_enip::types::ForwardOpenResult result = opened->result;
  auto connection = std::make_shared<zc::IoConnection>(std::move(opened->connection));
  auto notice = std::make_shared<IoEndNotice>(app);
  std::optional<IoState> displaced;
  std::optional<std::string_view> gone;
  {
    auto io = co_await state->io->lock();
    // Checked under the io lock, which a disconnect or connect takes only after
    // moving the epoch on: either it sees this reader and stops it, or no
    // reader starts.
    gone = io_session_gone(*control, called_in);
    if (!gone) {
      auto reader = rt::spawn("io_pump", io_pump(app, connection, notice));
      // An overlapping io_open may have stored its reader meanwhile: it is stopped,
      // so no reader runs on without a handle to stop it.
      displaced = std::exchange(*io, IoState{std::move(reader), connection, std::move(notice), called_in});
    }
  }
  if (gone) {
    // The device's connection is closed as io_stop would, the session with it.
    // What the close answers changes nothing here: the open has already failed.
    (void)co_await connection->close(zc::kIoCloseLimit);
    connection->drop();
    co_return platform::fail(std::string(*gone));
  }
  if (displaced) co_await end_reader(std::move(*displaced), kIoReplacedText);
  co_return platform::json::to_json(result);
}

rt::Task<CommandResult> io_open(CommandContext ctx, ForwardOpenArgs args) {
  co_return co_await io_open_with(std::move(ctx.app), std::move(ctx.state), std::move(args.params),
                                  zc::kIoConnectLimit, ctx.session);
}

rt::Task<void> end_reader(IoState open, std::string_view reason) {
  open.reader.abort();
  // Joined, so no sample of it is emitted after the stopping command answers.
  co_await open.reader.join();
  if (open.notice) open.notice->tell(reason);
}

namespace {

// The open I/O connection out of the io cell, unless it was opened after `opened_up_to`.
rt::Task<std::optional<IoState>> take_io(const AppStatePtr& state, std::uint64_t opened_up_to) {
  auto io = co_await state->io->lock();
  if (!io->has_value() || (*io)->session > opened_up_to) co_return std::nullopt;
  co_return std::exchange(*io, std::nullopt);
}

}  // namespace

rt::Task<void> stop_io(AppStatePtr state, std::string_view reason, std::uint64_t opened_up_to) {
  std::optional<IoState> open = co_await take_io(state, opened_up_to);
  if (open) co_await end_reader(std::move(*open), reason);
}

rt::Task<platform::Result<bool>> close_io(AppStatePtr state, rt::Clock::duration limit, std::uint64_t opened_up_to) {
  std::optional<IoState> open = co_await take_io(state, opened_up_to);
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
  // gives; a failed one is the answer, for the page to log. One opened for a
  // later call is left running.
  const std::uint64_t epoch = called_in(ctx);
  auto closed = co_await close_io(std::move(ctx.state), zc::kIoCloseLimit, epoch);
  if (!closed) co_return std::move(closed).error();
  co_return Json{{"forward_close_sent", *closed}};
}

}  // namespace tarnwick_lib::scanner
