// Tests: an application handle with no windows whose "leave the loop" is only
// remembered, for the process service outside a real shell.
#pragma once

#include <vector>

#include "platform/shell/api.hpp"

namespace platform::updater::testing {

class LoopApp final : public shell::AppHandle {
 public:
  std::vector<int> exits;
  void emit(std::string_view, shell::Json) override {}
  bool has_window(std::string_view) override { return false; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  Result<void> focus_window(std::string_view) override { return {}; }
  Result<void> close_window(std::string_view) override { return {}; }
  Result<void> set_window_size_px(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  Result<void> center_window(std::string_view) override { return {}; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return std::nullopt; }
  Result<void> exit_loop(int status) override {
    exits.push_back(status);
    return {};
  }
};

}  // namespace platform::updater::testing
