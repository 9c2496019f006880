// What connect and disconnect need without waiting at a cell: the order in
// which connect attempts started, and the stops of the sessions whose running
// exchanges they end. Thread-safe; held beside the cells, never behind one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zel_enip/client/ethernet_ip_client.hpp"

namespace tarnwick_lib {

using zel_enip::client::SessionStop;

class ScannerControl {
 public:
  // A connect starts: its ticket. A connect or disconnect that starts later
  // supersedes it, so it never installs its session over theirs.
  std::uint64_t begin_connect() {
    std::lock_guard g(m_);
    last_was_connect_ = true;
    return ++epoch_;
  }
  void begin_disconnect() {
    std::lock_guard g(m_);
    last_was_connect_ = false;
    ++epoch_;
  }
  // The last epoch was begun by a connect, not a disconnect.
  bool last_was_connect() const {
    std::lock_guard g(m_);
    return last_was_connect_;
  }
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

  // The installed scanner session's stop and its socket's loop; set and
  // cleared under the client cell.
  void set_session(std::shared_ptr<SessionStop> stop, std::optional<platform::rt::Executor> loop = std::nullopt) {
    std::lock_guard g(m_);
    session_ = std::move(stop);
    session_loop_ = std::move(loop);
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
  // browse, and every later one of theirs.
  void stop_all() {
    std::shared_ptr<SessionStop> session;
    std::shared_ptr<SessionStop> browse;
    {
      std::lock_guard g(m_);
      session = session_;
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

  mutable std::mutex m_;
  std::uint64_t epoch_ = 0;
  bool last_was_connect_ = false;
  std::shared_ptr<SessionStop> session_;
  std::optional<platform::rt::Executor> session_loop_;
  std::shared_ptr<SessionStop> browse_;
};

}  // namespace tarnwick_lib
