#include <memory>
#include <utility>

#include "app/native/scanner_commands.hpp"

using zel_enip::client::kSessionStoppedText;
using zel_enip::client::ProtocolError;

namespace tarnwick_lib::scanner {

std::optional<rt::Executor> session_loop(const AppState& state) { return state.scanner.control->session_loop(); }

rt::Task<IssuedSession> lock_issued_session(const AppState& state) {
  const auto called_in = state.scanner.control->epoch();
  // Named first: g++ 12 loses a guard taken by co_await inside a braced initialiser.
  auto cell = co_await state.scanner.client->lock();
  const bool ended = state.scanner.control->epoch() != called_in;
  co_return IssuedSession{std::move(cell), ended};
}

CommandResult session_ended(ProtocolError (*kind)(std::string)) {
  return kind(std::string(kSessionStoppedText)).to_error();
}

rt::Task<CommandResult> read_tags(CommandContext ctx, ReadTagsArgs args) {
  auto issued = co_await lock_issued_session(*ctx.state);
  if (issued.ended) co_return session_ended(&ProtocolError::read_failed);
  if (!issued.cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await (*issued.cell)->read(std::move(args.tags)));
}

rt::Task<CommandResult> write_tag(CommandContext ctx, WriteTagArgs args) {
  auto issued = co_await lock_issued_session(*ctx.state);
  if (issued.ended) co_return session_ended(&ProtocolError::write_failed);
  if (!issued.cell->has_value()) co_return platform::fail(kNotConnected);
  co_return command_answer(co_await (*issued.cell)->write(std::move(args.tag), std::move(args.value)));
}

rt::Task<CommandResult> browse_tags_with(AppStatePtr state, ClientLimits limits) {
  // Held for the whole temporary session; scanner.client stays free for polling.
  auto current = co_await state->scanner.current_config->lock();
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
  co_return co_await browse_tags_with(std::move(ctx.state), ClientLimits{});
}

}  // namespace tarnwick_lib::scanner
