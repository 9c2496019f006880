// The client connections of one server as seen from outside their tasks: what
// the accept loop needs to close them when the server stops, and to make room
// at the client cap.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel_enip::server {

// One running connection. Its methods may be called from any thread.
class ClientLink {
 public:
  virtual ~ClientLink() = default;
  // Ends the connection (and its producers) at its next step; `reason` is
  // logged with it. Later calls do nothing.
  virtual void close(std::string reason) = 0;
  virtual std::chrono::steady_clock::time_point last_heard() const noexcept = 0;
  virtual bool runs_io() const noexcept = 0;
  virtual const std::string& peer_text() const noexcept = 0;
};

class ClientRegistry {
 public:
  // False once the registry is closed: the caller closes the link itself.
  bool add(std::shared_ptr<ClientLink> link);
  void remove(const ClientLink* link);
  // Closes every link and refuses later ones: the server has stopped.
  void close_all(const std::string& reason);
  // The link that has been silent longest among those that run no I/O
  // connection, taken out so that it is picked only once; null when there is
  // none. The caller closes it.
  std::shared_ptr<ClientLink> take_quietest();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<ClientLink>> links_;
};

}  // namespace zel_enip::server
