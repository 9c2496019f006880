// Fakes of the shell for tests of the commands: a Responder that records its
// answers and an AppHandle that records events and window calls.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/api.hpp"

namespace tarnwick_lib::testing {

using platform::shell::Json;

// A port number free on loopback for TCP and UDP alike just now (the simulator
// serves both on one number); 0 when none was found.
// Numbers are drawn below the kernel's ephemeral range, so an outgoing
// connection of a test running beside this one cannot take the number between
// this check and the simulator's bind.
inline std::uint16_t free_loopback_port() {
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
  for (int attempt = 0; attempt < 50; ++attempt) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(20000 + next.fetch_add(97) % 12000));
    socklen_t n = sizeof a;
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    if (tcp < 0) return 0;
    const bool bound = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    const int udp = bound ? ::socket(AF_INET, SOCK_DGRAM, 0) : -1;
    const bool free = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (udp >= 0) ::close(udp);
    ::close(tcp);
    if (free) return ntohs(a.sin_port);
  }
  return 0;
}

class FakeResponder : public platform::shell::Responder {
 public:
  struct Answer {
    bool ok = false;
    Json value;         // when ok
    std::string error;  // when not
  };

  void resolve(Json value) override { record({true, std::move(value), {}}); }
  void reject(std::string error) override { record({false, nullptr, std::move(error)}); }

  // The first answer, waiting for it up to `limit` (room for a loaded machine).
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  std::size_t answer_count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void record(Answer a) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(a));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class FakeAppHandle : public platform::shell::AppHandle {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.count(std::string(label)) != 0;
  }
  platform::Result<void> create_window(const platform::shell::WindowSpec& spec) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("create " + spec.label);
    windows_.insert(spec.label);
    return {};
  }
  platform::Result<void> focus_window(std::string_view label) override { return call("focus", label); }
  platform::Result<void> close_window(std::string_view label) override {
    auto r = call("close", label);
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
    return r;
  }
  platform::Result<void> set_window_size_px(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    return call("size " + std::to_string(width) + "x" + std::to_string(height), label);
  }
  platform::Result<void> center_window(std::string_view label) override { return call("center", label); }
  std::optional<platform::shell::MonitorInfo> primary_monitor() override { return monitor; }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void add_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(label));
  }

  std::optional<platform::shell::MonitorInfo> monitor;

 private:
  platform::Result<void> call(std::string what, std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what) + " " + std::string(label));
    if (windows_.count(std::string(label)) == 0) return platform::fail("window not found");
    return {};
  }
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::set<std::string> windows_;
};

}  // namespace tarnwick_lib::testing
