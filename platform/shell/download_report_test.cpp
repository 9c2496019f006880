/*
 * Runs a fresh DownloadReport through each toolkit signal order in the table. Every run names the
 * file log.csv first, checks the single event by folding it into the same {name: payload} shape as
 * the case, then checks that a second finished() gives nothing.
 */
#include "platform/shell/download_report.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace platform::shell::download_report_test {
namespace {

// The toolkit's signals in the orders it sends them; the page hears one event at the end.
TEST(DownloadReport, TellsThePathWrittenOrWhyNothingWas) {
  struct Case {
    const char* name;
    std::function<void(DownloadReport&)> signals;
    Json event;
  };
  const std::vector<Case> cases{
      {"saved under a new name",
       [](DownloadReport& r) { r.created("/home/u/Exports/log (1).csv"); },
       {{"download-finished", {{"file_name", "log.csv"}, {"path", "/home/u/Exports/log (1).csv"}}}}},
      {"the folder refused the file",
       [](DownloadReport& r) {
         // Two failures in a row: only the first reason reaches the event, and the cancellation
         // that follows is dropped.
         r.failed("Error opening file /home/u/Exports/log.csv: Permission denied");
         r.failed("Download was cancelled");
       },
       {{"download-failed", {{"file_name", "log.csv"}, {"reason", "Error opening file /home/u/Exports/log.csv: Permission denied"}}}}},
      {"written in part, then the disk was full",
       [](DownloadReport& r) {
         // A file was created but writing it failed afterwards, so the failure wins over the path.
         r.created("/home/u/Exports/log.csv");
         r.failed("No space left on device");
       },
       {{"download-failed", {{"file_name", "log.csv"}, {"reason", "No space left on device"}}}}},
      {"ended with no file and no reason", [](DownloadReport&) {},
       {{"download-failed", {{"file_name", "log.csv"}, {"reason", "the download ended without a file"}}}}},
  };
  for (const auto& c : cases) {
    DownloadReport report;
    report.asked("log.csv");
    c.signals(report);
    auto event = report.finished();
    ASSERT_TRUE(event) << c.name;
    // Wrapping name and payload as one object compares both in a single EXPECT_EQ against the
    // case's expected value.
    EXPECT_EQ((Json{{event->name, event->payload}}), c.event) << c.name;
    EXPECT_FALSE(report.finished()) << c.name << ": told once";
  }
}

}  // namespace
}  // namespace platform::shell::download_report_test
