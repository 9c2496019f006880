// The process service's work: restart re-executes the program file the process
// was started from (after an update, the new one) with the same arguments, from
// inside the event loop, so that a failed start leaves the program running.
#pragma once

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

  // The program file is there and may be run.
  Result<void> check_restartable() const;
  // Replaces this process with the program; returns only when that failed.
  Error exec() const;

 private:
  std::string program_;
  std::vector<std::string> arguments_;  // argv[0] first
};

}  // namespace platform::updater
