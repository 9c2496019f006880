// One HTTPS GET through libcurl with certificate verification on, HTTPS alone
// (redirects included), time limits, a size cap and a way to stop it; the body
// streams to the caller chunk by chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/base/result.hpp"

namespace platform::updater {

struct HttpsLimits {
  std::chrono::seconds connect{10};
  std::chrono::seconds total{0};  // 0: no limit on the whole transfer
  std::chrono::seconds stall{30};  // a transfer that moves no byte for this long ends
  std::uint64_t max_bytes = 0;     // 0: no cap
};

struct HttpsOptions {
  std::string ca_file;  // empty: the system's certificate store
  HttpsLimits limits;
  std::stop_token stop;  // a stop request ends the transfer within about a second
};

struct HttpsHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// "https://…" in any case of the scheme.
bool is_https_url(std::string_view url);

// Calls `on_head` once, before the first body byte (or after the transfer when
// the body is empty), then `on_chunk` per chunk; a failure of either ends the
// transfer with that failure.
Result<HttpsHead> https_get(const std::string& url, const HttpsOptions& options,
                            const std::function<Result<void>(const HttpsHead&)>& on_head,
                            const std::function<Result<void>(std::span<const std::uint8_t>)>& on_chunk);

}  // namespace platform::updater
