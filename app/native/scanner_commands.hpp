// The scanner session commands: connect and disconnect, tag read and write,
// tag browse, and the packet forwarder that turns the session's captured
// frames into "enip://packet" events.
//
// Locks, in the order taken, never two cells at once:
//   connect:     scanner.client, then scanner_tasks, then scanner.current_config,
//                then io (the last device's I/O ended)
//   disconnect:  scanner.client (kept while the old session unregisters), then
//                scanner_tasks, then io
//   read_tags, write_tag: scanner.client, and inside it the session lock
//   browse_tags: scanner.current_config only, for its whole temporary session
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/native/commands.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

using zel_enip::client::ClientLimits;

// The answer of every scanner command that finds no session.
inline constexpr const char* kNotConnected = "Not connected";
// A connect whose session a later connect or disconnect overtook; it closes its own session.
inline constexpr std::string_view kSupersededText = "Superseded by a later connect or disconnect";

// A session exchange's result as the command's answer: its value as JSON (null
// for none) or the failure's text.
template <class T>
CommandResult command_answer(zel_enip::client::ProtocolResult<T> result) {
  if (!result) return result.error().to_error();
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return platform::json::to_json(*result);
  }
}

// Taken by the command table when a call arrives, in the order calls arrive:
// connect and disconnect begin their epoch, every other session command notes
// the epoch it was called in. The order of the page's calls alone then
// decides which session a command belongs to, however late its task runs.
std::uint64_t connect_arrives(const AppState& state);
std::uint64_t disconnect_arrives(const AppState& state);
std::uint64_t command_arrives(const AppState& state);
// The epoch a call arrived in: the table's note, or now for a body run directly.
std::uint64_t called_in(const CommandContext& ctx);

// The answer of a command whose session ended before it ran: `Kind`'s words
// for the stopped exchange (kSessionStoppedText).
using EndedAnswer = CommandResult (*)();
template <zel_enip::client::ProtocolError (*Kind)(std::string)>
CommandResult ended_as() {
  return Kind(std::string(zel_enip::client::kSessionStoppedText)).to_error();
}

// The client cell, held, for a command about the session of the epoch it was
// called in; a connect under way then is waited for first. `refusal` is the
// command's answer instead when it must not reach the installed client: "Not
// connected" when no session was there to mean (none yet, or a disconnect
// called before it, however late that disconnect's task runs), or `ended`'s
// answer when a connect or disconnect begun since ended that session.
struct IssuedSession {
  std::optional<rt::Guarded<std::optional<EnipClient>>::Locked> cell;
  std::optional<CommandResult> refusal;
  EnipClient& client() const { return ***cell; }
};
rt::Task<IssuedSession> lock_issued_session(const CommandContext& ctx, EndedAnswer ended);

rt::Task<CommandResult> connect(CommandContext ctx, ConnectArgs args);
rt::Task<CommandResult> disconnect(CommandContext ctx, NoArgs args);
// True while a scanner session is installed: what a page that has just loaded
// cannot see otherwise. Answers at once, even beside an exchange that holds the
// client cell.
rt::Task<CommandResult> scanner_status(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> read_tags(CommandContext ctx, ReadTagsArgs args);
rt::Task<CommandResult> write_tag(CommandContext ctx, WriteTagArgs args);
rt::Task<CommandResult> browse_tags(CommandContext ctx, NoArgs args);

// Where read_tags and write_tag start: the loop of the installed session's
// socket, so a call costs no visit to another loop (nullopt without a session).
std::optional<rt::Executor> session_loop(const AppState& state);

// The bodies of connect and browse_tags with the client's time limits given;
// without the epoch of their arrival they take it when they start.
rt::Task<CommandResult> connect_with(std::shared_ptr<platform::shell::AppHandle> app, AppStatePtr state,
                                     zel_enip::types::EnipConfig config, ClientLimits limits,
                                     std::optional<std::uint64_t> arrived = std::nullopt);
rt::Task<CommandResult> browse_tags_with(AppStatePtr state, ClientLimits limits,
                                         std::optional<std::uint64_t> arrived = std::nullopt);

// Emits every record of `records` as "enip://packet" until the channel is
// closed and empty (its session was dropped) or the task is aborted.
rt::Task<void> packet_forwarder(std::shared_ptr<platform::shell::AppHandle> app,
                                zel_enip::client::PacketReceiver records);

}  // namespace tarnwick_lib::scanner
