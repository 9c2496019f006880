// A blocking test socket's read limit. asio's blocking reads answer the
// EAGAIN of SO_RCVTIMEO with a poll of their own that never times out, so a
// test waits for the socket here first, with its limit.
#pragma once

#include <poll.h>

#include <chrono>

namespace tarnwick_test {

// True once `fd` has bytes, an end of stream or an error to report.
inline bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd one{fd, POLLIN, 0};
  return ::poll(&one, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace tarnwick_test
