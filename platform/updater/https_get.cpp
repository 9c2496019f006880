/*
 * Runs one HTTPS GET on a curl easy handle and streams the body to the caller. https_get fills a
 * Transfer on its stack, and both curl callbacks reach it through their user pointer. on_write
 * reports the head once, counts bytes against the cap and forwards each chunk, while on_progress
 * checks the stop token and the stall limit. A callback that ends the transfer stores its reason
 * in failure and returns a value that makes curl abort. https_get prefers that stored reason over
 * curl's code; otherwise transfer_error turns the code into a message.
 */
#include "platform/updater/https_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform::updater {

namespace {

constexpr const char* kCancelled = "the download was cancelled";

// Points at https_get's own arguments, so it is valid only while that call runs.
struct Transfer {
  CURL* curl = nullptr;
  const HttpsOptions* options = nullptr;
  const std::function<Result<void>(const HttpsHead&)>* on_head = nullptr;
  const std::function<Result<void>(std::span<const std::uint8_t>)>* on_chunk = nullptr;
  HttpsHead head;
  bool head_sent = false;
  std::uint64_t received = 0;
  // Starts at construction, so the stall limit also covers connecting and waiting for the first
  // byte.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::optional<Error> failure;  // set by a callback that ended the transfer
};

std::string bytes_text(std::uint64_t n) { return std::to_string(n) + " bytes"; }

Result<void> send_head(Transfer& t) {
  // head_sent is set before on_head runs, so a failing on_head is never called again by the final
  // check in https_get.
  if (t.head_sent) return {};
  t.head_sent = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    t.head.content_length = static_cast<std::uint64_t>(length);
  return (*t.on_head)(t.head);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.options->stop.stop_requested()) {
    t.failure = fail(kCancelled);
    // Returning anything other than n makes curl abort the transfer with a write error.
    return 0;
  }
  if (auto head = send_head(t); !head) {
    t.failure = head.error();
    return 0;
  }
  t.received += n;
  t.last_byte = std::chrono::steady_clock::now();
  const std::uint64_t cap = t.options->limits.max_bytes;
  // A cap of exactly received passes. With cap 1000, 900 bytes seen and a chunk of 200, received
  // becomes 1100 and that chunk is never handed to on_chunk.
  if (cap != 0 && t.received > cap) {
    t.failure = fail("the download is larger than " + bytes_text(cap));
    return 0;
  }
  if (auto chunk = (*t.on_chunk)({reinterpret_cast<const std::uint8_t*>(data), n}); !chunk) {
    t.failure = chunk.error();
    return 0;
  }
  return n;
}

// Called by curl at least once a second, bytes or not: ends a transfer that was
// asked to stop or has moved nothing for the stall limit (curl's own low-speed
// check averages over seconds and reacts late).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options->stop.stop_requested()) {
    t.failure = fail(kCancelled);
    return 1;
  }
  const auto stall = t.options->limits.stall;
  // With stall 30s, 31 seconds without a byte ends the transfer; a stall of 0 turns this check
  // off.
  if (stall.count() > 0 && std::chrono::steady_clock::now() - t.last_byte > stall) {
    t.failure = fail("the download stalled or took too long");
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  // Runs curl_global_init once per process, even when several threads start downloads at the same
  // time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error transfer_error(CURLcode code, const char* detail, const Transfer& t) {
  // An empty error buffer means curl gave no detail, so the generic text for the code stands in.
  const std::string why = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fail("only HTTPS addresses are allowed");
    case CURLE_OPERATION_TIMEDOUT:
      return fail("the download stalled or took too long");
    // Raised when the announced length already exceeds CURLOPT_MAXFILESIZE_LARGE, before
    // on_write's own cap check sees any byte.
    case CURLE_FILESIZE_EXCEEDED:
      return fail("the download is larger than " + bytes_text(t.options->limits.max_bytes));
    case CURLE_PARTIAL_FILE:
      return fail("the download was cut short after " + bytes_text(t.received));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return fail("the server's certificate is not trusted", fail(why));
    default:
      return fail("the update server could not be reached", fail(why));
  }
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

Result<HttpsHead> https_get(const std::string& url, const HttpsOptions& options,
                            const std::function<Result<void>(const HttpsHead&)>& on_head,
                            const std::function<Result<void>(std::span<const std::uint8_t>)>& on_chunk) {
  if (!is_https_url(url)) return fail("only HTTPS addresses are allowed");
  if (options.stop.stop_requested()) return fail(kCancelled);
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("the download could not be started");
  Transfer t;
  t.curl = curl.get();
  t.options = &options;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // Level 2 makes the certificate name match the host.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  // Keeps curl from using signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.limits.connect.count()));
  if (options.limits.total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.limits.total.count()));
  // Without this, curl never calls on_progress, and neither stop requests nor stalls are noticed
  // between bytes.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (options.limits.max_bytes > 0)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tarnwick updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  // An abort from a callback shows up only as a generic curl code, so the stored reason is
  // reported first.
  if (t.failure) return *t.failure;
  if (code != CURLE_OK) return transfer_error(code, detail, t);
  // For an empty body on_write never ran, so on_head is called here, and its failure fails the
  // download.
  if (auto head = send_head(t); !head) return head.error();
  return t.head;
}

}  // namespace platform::updater
