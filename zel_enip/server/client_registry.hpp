// The client connections of one server as seen from outside their tasks: what
// the accept loop needs to close them when the server stops, and to make room
// at the client cap.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel_enip::server {

// One running connection. Its methods may be called from any thread.
class ClientLink {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ClientLink() = default;
  // Ends the connection (and its producers) at its next step; `reason` is
  // logged with it. Later calls do nothing.
  virtual void close(std::string reason) = 0;
  virtual Clock::time_point connected_at() const noexcept = 0;
  // When its last whole request frame (RegisterSession included) arrived; none
  // while it has sent none since it connected.
  virtual std::optional<Clock::time_point> last_request() const noexcept = 0;
  virtual bool runs_io() const noexcept = 0;
  virtual const std::string& peer_text() const noexcept = 0;
};

class ClientRegistry {
 public:
  // False once the registry is closed: the caller closes the link itself.
  bool add(std::shared_ptr<ClientLink> link);
  void remove(const ClientLink* link);
  // Links now registered.
  std::size_t size();
  // Closes every link and refuses later ones: the server has stopped.
  void close_all(const std::string& reason);
  // The link that gives its place to a newcomer at the client cap, taken out so
  // that it is picked only once; null when none may. A link that runs an I/O
  // connection, or sent a request within `inactivity` before `now`, never does.
  // First a link that has sent no request since it connected (the one connected
  // longest), then the one whose last request is oldest. The caller closes it.
  std::shared_ptr<ClientLink> take_for_newcomer(ClientLink::Clock::time_point now,
                                                ClientLink::Clock::duration inactivity);

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<ClientLink>> links_;
};

}  // namespace zel_enip::server
