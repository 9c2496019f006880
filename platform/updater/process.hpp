// The process service's work: restart re-executes the program file the process
// was started from (after an update, the new one) with the same arguments, once
// the shell has left its event loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::updater {

class ProcessControl {
 public:
  ProcessControl(std::string program, std::vector<std::string> arguments)
      : program_(std::move(program)), arguments_(std::move(arguments)) {}
  // This process: its program file and arguments, read now, before an update
  // can put another file at that path.
  static Result<std::shared_ptr<ProcessControl>> of_this_process();

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // The program file is there and may be run: checked before the event loop
  // is left, so that a restart that cannot work is reported to the page.
  Result<void> check_restartable() const;
  void request_restart() { restart_.store(true); }
  bool restart_requested() const { return restart_.load(); }
  // Replaces this process with the program; returns only when that failed.
  Error exec() const;

 private:
  std::string program_;
  std::vector<std::string> arguments_;  // argv[0] first
  std::atomic<bool> restart_{false};
};

}  // namespace platform::updater
