// What connect and disconnect need without waiting at a cell: the order in
// which connect attempts started, and the stops of the sessions whose running
// exchanges they end. Thread-safe; held beside the cells, never behind one.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/watch.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"

namespace tarnwick_lib {

using zel_enip::client::SessionStop;

class ScannerControl {
 public:
  // A connect starts (when its call arrives): its ticket. A connect or
  // disconnect that starts later supersedes it, so it never installs its
  // session over theirs.
  std::uint64_t begin_connect() { return begin_epoch(true); }
  // A disconnect starts: its ticket, settled at once (it leaves no session).
  std::uint64_t begin_disconnect() { return begin_epoch(false); }
  // The connect of `ticket` has ended, its session installed or not.
  void settle(std::uint64_t ticket) {
    {
      std::lock_guard g(m_);
      if (ticket > settled_) settled_ = ticket;
    }
    changed_.send(ticket);
  }
  // Waits while the connect of epoch `called_in` is under way: a command called
  // then belongs to the session it brings, or to the one it leaves in place.
  // Ends at once when a later connect or disconnect has begun.
  platform::rt::Task<void> settled(std::uint64_t called_in) {
    auto changes = changed_.subscribe();
    while (!is_settled(called_in)) {
      if (!co_await changes.changed()) co_return;
    }
  }
  // Completes when a connect or disconnect has begun after epoch `from`.
  platform::rt::Task<void> moved_on(std::uint64_t from) {
    auto changes = changed_.subscribe();
    while (epoch() == from) {
      if (!co_await changes.changed()) co_return;
    }
  }
  // The last epoch was begun by a connect, not a disconnect.
  bool last_was_connect() const { return !begun_without_session(epoch()); }
  // Connects take odd epochs, disconnects even ones, as the start does: a
  // command called in an even epoch was called with no session to mean,
  // however late the disconnect's task runs or what has begun since.
  static bool begun_without_session(std::uint64_t epoch) noexcept { return epoch % 2 == 0; }
  // Moves on at every connect and disconnect: a command that saw another
  // value when it was called was called for a session since ended.
  std::uint64_t epoch() const {
    std::lock_guard g(m_);
    return epoch_;
  }
  bool is_latest(std::uint64_t ticket) const {
    std::lock_guard g(m_);
    return ticket == epoch_;
  }

  // The installed scanner session's stop, its socket's loop and the ticket of
  // the connect that installed it; set and cleared under the client cell.
  void set_session(std::shared_ptr<SessionStop> stop, std::optional<platform::rt::Executor> loop = std::nullopt,
                   std::uint64_t ticket = 0) {
    std::lock_guard g(m_);
    session_ = std::move(stop);
    session_loop_ = std::move(loop);
    session_ticket_ = session_ ? ticket : 0;
  }
  bool has_session() const {
    std::lock_guard g(m_);
    return session_ != nullptr;
  }
  // The installed session was installed by a connect older than `ticket`: a
  // disconnect of that ticket ends it, and its I/O.
  bool session_older_than(std::uint64_t ticket) const {
    std::lock_guard g(m_);
    return session_ticket_ < ticket;
  }
  // Where a command that talks to the installed session starts, so its
  // exchanges need no visit to another loop; nullopt without a session.
  std::optional<platform::rt::Executor> session_loop() const {
    std::lock_guard g(m_);
    return session_loop_;
  }
  // A running browse's stop; cleared only by the browse that set it.
  void set_browse(std::shared_ptr<SessionStop> stop) { exchange(browse_, std::move(stop)); }
  void clear_browse(const std::shared_ptr<SessionStop>& stop) {
    std::lock_guard g(m_);
    if (browse_ == stop) browse_.reset();
  }

  // Ends the exchange running on the installed session and on a running
  // browse, and every later one of theirs; a session that a connect of
  // `ticket` or later installed is left alone.
  void stop_all(std::uint64_t ticket = std::numeric_limits<std::uint64_t>::max()) {
    std::shared_ptr<SessionStop> session;
    std::shared_ptr<SessionStop> browse;
    {
      std::lock_guard g(m_);
      if (session_ticket_ < ticket) session = session_;
      browse = std::exchange(browse_, nullptr);
    }
    if (session) session->stop();
    if (browse) browse->stop();
  }

 private:
  void exchange(std::shared_ptr<SessionStop>& slot, std::shared_ptr<SessionStop> stop) {
    std::lock_guard g(m_);
    slot = std::move(stop);
  }

  std::uint64_t begin_epoch(bool connect) {
    std::uint64_t ticket;
    {
      std::lock_guard g(m_);
      ticket = epoch_ + 1;
      if (begun_without_session(ticket) == connect) ++ticket;
      epoch_ = ticket;
      if (!connect) settled_ = ticket;
    }
    changed_.send(ticket);
    return ticket;
  }

  bool is_settled(std::uint64_t called_in) const {
    std::lock_guard g(m_);
    return settled_ >= called_in || epoch_ != called_in;
  }

  mutable std::mutex m_;
  std::uint64_t epoch_ = 0;
  // The latest ticket whose connect or disconnect has ended.
  std::uint64_t settled_ = 0;
  // Wakes the waits of settled() at every begin and end.
  platform::rt::WatchSender<std::uint64_t> changed_{platform::rt::watch<std::uint64_t>(0).first};
  std::shared_ptr<SessionStop> session_;
  std::uint64_t session_ticket_ = 0;
  std::optional<platform::rt::Executor> session_loop_;
  std::shared_ptr<SessionStop> browse_;
};

}  // namespace tarnwick_lib
