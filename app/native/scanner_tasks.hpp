// The scanner's background tasks that later commands abort.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/native/io_end_notice.hpp"
#include "platform/runtime/task.hpp"
#include "zel_enip/client/io_connection.hpp"

namespace tarnwick_lib {

// The handle of the packet forwarder of the last successful connect.
struct ScannerTasks {
  std::optional<platform::rt::TaskHandle> packet_forwarder;
};

// The open implicit I/O connection: its reader task and the I/O session it
// reads, kept here too so that io_stop can send the Forward Close once the
// reader has ended.
struct IoState {
  platform::rt::TaskHandle reader;
  std::shared_ptr<zel_enip::client::IoConnection> connection = nullptr;
  std::shared_ptr<IoEndNotice> notice = nullptr;
  // The session epoch its io_open was called in: only the end of that session ends it.
  std::uint64_t session = 0;
};

}  // namespace tarnwick_lib
