/*
 * Holds a mutex-guarded list of shared client links. `add` refuses links once `close_all` has run.
 * `close_all` empties the list under the lock, then closes each link outside it. `remove` and
 * `take_for_newcomer` drop an entry by swapping it with the last one, so the list's order is not
 * kept.
 */
#include "zel_enip/server/client_registry.hpp"

#include <algorithm>
#include <utility>

namespace zel_enip::server {

bool ClientRegistry::add(std::shared_ptr<ClientLink> link) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  links_.push_back(std::move(link));
  return true;
}

void ClientRegistry::remove(const ClientLink* link) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(links_.begin(), links_.end(), [link](const auto& l) { return l.get() == link; });
  // A pointer that is not registered, such as an already-taken link, is ignored.
  if (it == links_.end()) return;
  std::swap(*it, links_.back());
  links_.pop_back();
}

std::size_t ClientRegistry::size() {
  std::lock_guard lock(mutex_);
  return links_.size();
}

void ClientRegistry::close_all(const std::string& reason) {
  std::vector<std::shared_ptr<ClientLink>> links;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    links.swap(links_);
  }
  // Each link is closed after the lock is released, so `close` runs without the registry's mutex
  // held.
  for (const auto& link : links) link->close(reason);
}

std::shared_ptr<ClientLink> ClientRegistry::take_for_newcomer(ClientLink::Clock::time_point now,
                                                              ClientLink::Clock::duration inactivity) {
  // Ranked by (has sent a request, the time that counts); lower goes first.
  using Rank = std::pair<bool, ClientLink::Clock::time_point>;
  std::lock_guard lock(mutex_);
  auto chosen = links_.end();
  Rank chosen_rank{};
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    const auto& link = **it;
    if (link.runs_io()) continue;
    const auto request = link.last_request();
    if (request && now - *request < inactivity) continue;
    // Because false sorts before true, a silent link with rank (false, connected 70ms ago) beats
    // any link that has sent a request. Among silent links, the earliest connection wins.
    const Rank rank{request.has_value(), request.value_or(link.connected_at())};
    if (chosen == links_.end() || rank < chosen_rank) {
      chosen = it;
      chosen_rank = rank;
    }
  }
  if (chosen == links_.end()) return nullptr;
  // The link is moved out before the swap, so the returned pointer holds it while the slot left at
  // the back is popped.
  auto link = std::move(*chosen);
  std::swap(*chosen, links_.back());
  links_.pop_back();
  return link;
}

}  // namespace zel_enip::server
