// What a page hears of a download it started: once it has ended, one event,
//   "download-finished" {"file_name": <name the page asked for>, "path": <file written>}
//   "download-failed"   {"file_name": <name the page asked for>, "reason": <text>}
// The toolkit's download signals feed it; no toolkit here.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/api.hpp"

namespace platform::shell {

inline constexpr const char* kDownloadFinishedEvent = "download-finished";
inline constexpr const char* kDownloadFailedEvent = "download-failed";

class DownloadReport {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void asked(std::string file_name) { file_name_ = std::move(file_name); }
  // The file exists now; this is where the bytes go.
  void created(std::string path) { path_ = std::move(path); }
  // The first reason counts: later ones follow from it.
  void failed(std::string reason);
  // The download ended: its one event, or nothing when it was told already.
  std::optional<Event> finished();

 private:
  std::string file_name_;
  std::string path_;
  std::optional<std::string> failure_;
  bool told_ = false;
};

}  // namespace platform::shell
