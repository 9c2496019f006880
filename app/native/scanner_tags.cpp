#include <memory>
#include <utility>

#include "app/native/scanner_commands.hpp"
#include "zel_enip/packets/cip_value.hpp"

using zel_enip::client::kSessionStoppedText;
using zel_enip::client::ProtocolError;

namespace tarnwick_lib::scanner {

std::optional<rt::Executor> session_loop(const AppState& state) { return state.scanner.control->session_loop(); }

std::uint64_t connect_arrives(const AppState& state) { return state.scanner.control->begin_connect(); }
std::uint64_t disconnect_arrives(const AppState& state) { return state.scanner.control->begin_disconnect(); }
std::uint64_t command_arrives(const AppState& state) { return state.scanner.control->epoch(); }

std::uint64_t called_in(const CommandContext& ctx) {
  return ctx.session ? *ctx.session : ctx.state->scanner.control->epoch();
}

rt::Task<IssuedSession> lock_issued_session(const CommandContext& ctx, EndedAnswer ended) {
  const auto& control = ctx.state->scanner.control;
  const auto epoch = called_in(ctx);
  // Answered at once: the cell may still hold the session a late disconnect has yet to take.
  if (ScannerControl::begun_without_session(epoch)) {
    co_return IssuedSession{std::nullopt, platform::fail(kNotConnected)};
  }
  co_await control->settled(epoch);
  IssuedSession issued;
  // Named first: g++ 12 loses a guard taken by co_await inside a braced initialiser.
  auto cell = co_await ctx.state->scanner.client->lock();
  if (control->epoch() != epoch) {
    issued.refusal = ended();
  } else if (!cell->has_value()) {
    issued.refusal = platform::fail(kNotConnected);
  }
  issued.cell.emplace(std::move(cell));
  co_return issued;
}

rt::Task<CommandResult> read_tags(CommandContext ctx, ReadTagsArgs args) {
  auto issued = co_await lock_issued_session(ctx, ended_as<&ProtocolError::read_failed>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await issued.client().read(std::move(args.tags)));
}

rt::Task<CommandResult> write_tag(CommandContext ctx, WriteTagArgs args) {
  // Refused at once: a value that cannot go out whole does not wait for the session.
  if (auto fits = zel_enip::packets::check_cip_write_value(args.value); !fits) {
    co_return ProtocolError::write_failed(fits.error().message()).to_error();
  }
  auto issued = co_await lock_issued_session(ctx, ended_as<&ProtocolError::write_failed>);
  if (issued.refusal) co_return std::move(*issued.refusal);
  co_return command_answer(co_await issued.client().write(std::move(args.tag), std::move(args.value)));
}

rt::Task<CommandResult> browse_tags_with(AppStatePtr state, ClientLimits limits, std::optional<std::uint64_t> arrived) {
  const auto& control = state->scanner.control;
  const std::uint64_t epoch = arrived ? *arrived : control->epoch();
  co_await control->settled(epoch);
  // Held for the whole temporary session; scanner.client stays free for polling.
  auto current = co_await state->scanner.current_config->lock();
  // The settings since belong to another session than the one it was called for.
  if (control->epoch() != epoch) co_return ProtocolError::protocol(std::string(kSessionStoppedText)).to_error();
  if (!current->has_value()) co_return platform::fail(kNotConnected);
  // A connect waits for this cell: it ends the walk instead of waiting behind it.
  auto stop = std::make_shared<zel_enip::client::SessionStop>();
  state->scanner.control->set_browse(stop);
  auto found = co_await zel_enip::client::browse_tags(**current, limits, stop);
  state->scanner.control->clear_browse(stop);
  // A device that refused the browse does not list tags; it is not one without any.
  if (found && found->refused) co_return platform::fail(*found->refused);
  co_return command_answer(std::move(found));
}

rt::Task<CommandResult> browse_tags(CommandContext ctx, NoArgs) {
  co_return co_await browse_tags_with(std::move(ctx.state), ClientLimits{}, ctx.session);
}

}  // namespace tarnwick_lib::scanner
