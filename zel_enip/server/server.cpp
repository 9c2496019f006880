#include "platform/runtime/runtime.hpp"
#include "zel_enip/server/server.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <asio/experimental/as_tuple.hpp>

#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/connection.hpp"

namespace zel_enip::server {

namespace rt = platform::rt;
using asio::ip::tcp;

namespace {

using platform::rt::kAsTuple;
constexpr std::chrono::milliseconds kFirstAcceptPause{20};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// The first address of the list that takes a listener; the last error otherwise.
platform::Result<tcp::acceptor> bind_first(const tcp::resolver::results_type& addresses) {
  std::error_code last;
  for (const auto& entry : addresses) {
    tcp::acceptor acceptor(rt::local_loop());
    std::error_code ec;
    const auto endpoint = entry.endpoint();
    if (!acceptor.open(endpoint.protocol(), ec) &&
        !acceptor.set_option(tcp::acceptor::reuse_address(true), ec) && !acceptor.bind(endpoint, ec) &&
        !acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
      return acceptor;
    }
    last = ec;
  }
  return platform::fail(last.message());
}

// The listener and the accept loop's pause timer. Touched only on the accept
// task's loop: the stop watcher posts its cancel there.
struct Listener {
  explicit Listener(tcp::acceptor a) : acceptor(std::move(a)), pause(acceptor.get_executor()) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool stopping = false;
};

// Any value sent, or the sender dropped, stops the loop: its pending accept or
// pause is cancelled on its own loop, and it sees `stopping` when it resumes.
rt::Task<void> watch_stop(rt::WatchReceiver<bool> stop, std::shared_ptr<Listener> listener, rt::Executor loop) {
  co_await stop.changed();
  asio::post(loop, [listener] {
    listener->stopping = true;
    std::error_code ec;
    listener->acceptor.cancel(ec);
    listener->pause.cancel();
  });
}

// One client's place under the client cap and its loop, held for the connection's whole life.
rt::Task<void> serve_client(CappedSlot slot, rt::LoopLease lease, tcp::socket stream, tcp::endpoint peer,
                            ServerStatePtr state, LogSender log) {
  co_await handle_connection(std::move(stream), peer, std::move(state), std::move(log));
  static_cast<void>(slot);
  static_cast<void>(lease);
}

}  // namespace

rt::Task<platform::Result<StartedServer>> start_enip_server(EnipServerConfig config, std::vector<CipTagDef> tags,
                                                            std::vector<CipTemplateDef> templates,
                                                            ServerLimits limits) {
  std::string host = config.bind_addr;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, addresses] = co_await resolver.async_resolve(host, std::to_string(config.port),
                                                         tcp::resolver::numeric_service, kAsTuple);
  if (ec) co_return platform::fail(ec.message());
  if (addresses.empty()) co_return platform::fail("could not resolve to any address");
  auto listener = bind_first(addresses);
  if (!listener) co_return std::move(listener).error();

  auto state = make_server_state(tags, std::move(templates), limits);
  auto [log, log_rx] = make_activity_log();
  auto [shutdown, stop] = rt::watch(false);
  std::error_code local_ec;
  const auto local = listener->local_endpoint(local_ec);
  auto accept_task = rt::spawn("enip_accept_loop", accept_loop(std::move(*listener), state, log, std::move(stop)));
  log.log("server", "ENIP server listening on " + config.bind_addr + ":" + std::to_string(config.port));
  co_return StartedServer{std::move(state), std::move(log_rx), std::move(shutdown), local, std::move(accept_task)};
}

rt::Task<void> accept_loop(tcp::acceptor listener, ServerStatePtr state, LogSender log,
                           rt::WatchReceiver<bool> stop) {
  auto shared = std::make_shared<Listener>(std::move(listener));
  rt::spawn("enip_stop_watch", watch_stop(std::move(stop), shared, co_await asio::this_coro::executor));
  std::chrono::milliseconds pause{0};
  // Clients refused since the cap was last reached; the burst is logged when it
  // begins and when it ends.
  std::size_t refused = 0;
  while (!shared->stopping) {
    // Each connection on a loop leased for its life, its task beside its socket.
    auto lease = rt::lease_connection_loop();
    auto [ec, stream] = co_await shared->acceptor.async_accept(lease.loop(), kAsTuple);
    if (shared->stopping) break;
    if (ec) {
      // Out of descriptors and the like repeat at once: log the first of a
      // burst, then wait longer each time so the loop never spins.
      if (pause.count() == 0) log.log("accept", "Accept error: " + ec.message());
      pause = std::clamp(pause * 2, kFirstAcceptPause, kLongestAcceptPause);
      shared->pause.expires_after(pause);
      co_await shared->pause.async_wait(kAsTuple);
      continue;
    }
    pause = std::chrono::milliseconds{0};
    std::error_code peer_ec;
    const auto peer = stream.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // gone before we looked
    auto slot = CappedSlot::take(state->clients, state->limits.max_clients);
    if (!slot) {
      // At the cap a connection that has not asked for anything makes room
      // (a flood of silent connections pushes out only its own kind), then one
      // whose last request is older than the inactivity time; a client served
      // within it, or running I/O, is never closed for a newcomer. The closed
      // one's place is counted until its task has ended.
      const auto now = rt::Clock::now();
      if (auto idle = state->client_links.take_for_newcomer(now, state->limits.inactivity)) {
        const auto request = idle->last_request();
        const double seconds = std::chrono::duration<double>(now - request.value_or(idle->connected_at())).count();
        const std::string why = request ? packets::format_text("no request for %.1f s", seconds)
                                        : packets::format_text("connected %.1f s without a request", seconds);
        log.log("accept", packets::format_text("Client limit of %zu reached: closing %s, %s, to serve %s",
                                               state->limits.max_clients, idle->peer_text().c_str(), why.c_str(),
                                               endpoint_text(peer).c_str()));
        idle->close("its place went to " + endpoint_text(peer));
        slot = CappedSlot::take(state->clients, SIZE_MAX);
      }
    }
    if (!slot) {
      if (refused++ == 0) {
        const double seconds = std::chrono::duration<double>(state->limits.inactivity).count();
        log.log("accept", packets::format_text("Client limit of %zu reached: closing %s at once, as every client sent a "
                                               "request within %g s or runs I/O (later ones too, until a place is free)",
                                               state->limits.max_clients, endpoint_text(peer).c_str(), seconds));
      }
      std::error_code close_ec;
      stream.close(close_ec);
      continue;
    }
    if (refused > 0) {
      log.log("accept", packets::format_text("Refused %zu client(s) at the client limit", refused));
      refused = 0;
    }
    auto loop = stream.get_executor();
    rt::spawn_on(std::move(loop), "enip_connection",
                 serve_client(std::move(slot), std::move(lease), std::move(stream), peer, state, log));
  }
  log.log("server", "Server shutting down");
  std::error_code ec;
  shared->acceptor.close(ec);
  // A stopped server serves no one: its clients and their producers end too.
  state->client_links.close_all(kServerStopped);
}

}  // namespace zel_enip::server
