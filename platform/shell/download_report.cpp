/*
 * Turns a download's signals into the one event its page hears. The first failure reason is kept,
 * a download with no file created counts as failed, and finished() gives nothing after its first
 * answer.
 */
#include "platform/shell/download_report.hpp"

namespace platform::shell {

void DownloadReport::failed(std::string reason) {
  if (failure_) return;
  failure_ = reason.empty() ? std::string("the download failed") : std::move(reason);
}

std::optional<DownloadReport::Event> DownloadReport::finished() {
  if (told_) return std::nullopt;
  told_ = true;
  if (!failure_ && path_.empty()) failure_ = "the download ended without a file";
  if (failure_) return Event{kDownloadFailedEvent, Json{{"file_name", file_name_}, {"reason", *failure_}}};
  return Event{kDownloadFinishedEvent, Json{{"file_name", file_name_}, {"path", path_}}};
}

}  // namespace platform::shell
