#include "zel_enip/server/client_registry.hpp"

#include <algorithm>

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
  if (it == links_.end()) return;
  std::swap(*it, links_.back());
  links_.pop_back();
}

void ClientRegistry::close_all(const std::string& reason) {
  std::vector<std::shared_ptr<ClientLink>> links;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    links.swap(links_);
  }
  for (const auto& link : links) link->close(reason);
}

std::shared_ptr<ClientLink> ClientRegistry::take_quietest() {
  std::lock_guard lock(mutex_);
  auto quietest = links_.end();
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if ((*it)->runs_io()) continue;
    if (quietest == links_.end() || (*it)->last_heard() < (*quietest)->last_heard()) quietest = it;
  }
  if (quietest == links_.end()) return nullptr;
  auto link = std::move(*quietest);
  std::swap(*quietest, links_.back());
  links_.pop_back();
  return link;
}

}  // namespace zel_enip::server
