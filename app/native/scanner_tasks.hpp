// The scanner's background tasks that later commands abort.
#pragma once

#include <optional>

#include "platform/runtime/task.hpp"

namespace tarnwick_lib {

// The handle of the packet forwarder of the last successful connect.
struct ScannerTasks {
  std::optional<platform::rt::TaskHandle> packet_forwarder;
};

// The open implicit I/O connection: its reader task, which owns the I/O session.
struct IoState {
  platform::rt::TaskHandle reader;
};

}  // namespace tarnwick_lib
