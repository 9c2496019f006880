/*
 * Tests LogFold: a table of entry sequences checks which repeats fold into one counted line and
 * which start new lines, and a fold limited to three lines checks the per-service counts and
 * unlisted write tags past that limit. It also checks that take starts the next tick afresh.
 */
#include "zel_enip/sim/log_fold.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel_enip::sim::log_fold_test {
namespace {

// Helpers build entries with timestamp 1 and messages in the form the fold compares, such as "Read
// T = 5" or "Write T = 7 (was 5)".
EnipServerLogEntry read(const std::string& tag, int value) {
  return {1, "read", tag, "Read " + tag + " = " + std::to_string(value)};
}
EnipServerLogEntry write(const std::string& tag, int value, int was) {
  return {1, "write", tag, "Write " + tag + " = " + std::to_string(value) + " (was " + std::to_string(was) + ")"};
}
EnipServerLogEntry untagged(const std::string& service, const std::string& message) { return {1, service, {}, message}; }

// Each line is rendered as "service message" so tests can also check the service a line keeps.
std::vector<std::string> texts(const FoldedLog& folded) {
  std::vector<std::string> out;
  for (const auto& line : folded.lines) out.push_back(line.service + " " + line.message);
  return out;
}

struct FoldCase {
  const char* what;
  std::vector<EnipServerLogEntry> entries;
  std::vector<std::string> lines;
};

TEST(LogFold, RepeatsFoldIntoOneLineWithTheirCountWithoutChangingWhatALineSays) {
  std::vector<EnipServerLogEntry> eight_peers;
  // 4000 reads of Tag1, with a Tag2 read added when i is a multiple of 8, giving 500. This checks
  // that interleaving does not split either tag's line.
  for (int i = 0; i < 4000; ++i) {
    eight_peers.push_back(read("Tag1", 5));
    if (i % 8 == 0) eight_peers.push_back(read("Tag2", 6));
  }
  const std::vector<FoldCase> cases = {
      {"a single entry keeps its text", {read("T", 1)}, {"read Read T = 1"}},
      {"interleaved reads of two tags", eight_peers, {"read Read Tag1 = 5 (×4000)", "read Read Tag2 = 6 (×500)"}},
      {"a new answer starts a new line",
       {read("T", 1), read("T", 1), read("T", 2), read("T", 2), read("T", 2)},
       {"read Read T = 1 (×2)", "read Read T = 2 (×3)"}},
      {"no read folds across a write of its tag, even one back to the same value",
       {read("T", 5), write("T", 7, 5), read("T", 7), write("T", 5, 7), read("T", 5), read("T", 5)},
       {"read Read T = 5", "write Write T = 7 (was 5)", "read Read T = 7", "write Write T = 5 (was 7)",
        "read Read T = 5 (×2)"}},
      {"a write of another tag does not split a tag's reads",
       {read("T", 5), write("U", 1, 0), read("T", 5)},
       {"read Read T = 5 (×2)", "write Write U = 1 (was 0)"}},
      {"the same text from another service is another line",
       {{1, "read", "T", "x"}, {1, "template", "T", "x"}, {1, "read", "T", "x"}},
       {"read x", "template x", "read x"}},
      {"untagged entries fold only into the line just before",
       {untagged("connect", "Client connected from 127.0.0.1:5000"),
        untagged("disconnect", "Client disconnected from 127.0.0.1:5000"),
        untagged("connect", "Client connected from 127.0.0.1:5000"), untagged("browse", "Browse instance 0 (3 tags)"),
        untagged("browse", "Browse instance 0 (3 tags)")},
       {"connect Client connected from 127.0.0.1:5000", "disconnect Client disconnected from 127.0.0.1:5000",
        "connect Client connected from 127.0.0.1:5000", "browse Browse instance 0 (3 tags) (×2)"}},
  };
  for (const auto& c : cases) {
    // A fresh fold for each case, so no case sees lines left by another.
    LogFold fold;
    for (const auto& e : c.entries) fold.add(e);
    EXPECT_EQ(texts(fold.take()), c.lines) << c.what;
  }
}

TEST(LogFold, PastItsLinesCountsTheRestPerServiceAndStillFoldsIntoListedLines) {
  // With three lines, A, B and Point = 1 fill the fold. C0..C4 are counted as 5 reads, and the
  // second read of A still folds into its listed line. Point = 2 and Point = 3 do not match
  // Point's listed message, so they and Other = 3 are counted as 3 writes. Point and Other are
  // each recorded once as unlisted write tags.
  LogFold fold(3);
  fold.add(read("A", 1));
  fold.add(read("B", 1));
  fold.add(write("Point", 1, 0));
  for (int i = 0; i < 5; ++i) fold.add(read("C" + std::to_string(i), 1));
  fold.add(read("A", 1));
  fold.add(write("Point", 2, 1));
  fold.add(write("Point", 3, 2));
  fold.add(write("Other", 3, 2));
  const auto folded = fold.take();
  EXPECT_EQ(texts(folded), (std::vector<std::string>{"read Read A = 1 (×2)", "read Read B = 1", "write Write Point = 1 (was 0)",
                                                     "read 5 more read entries not listed",
                                                     "write 3 more write entries not listed"}));
  EXPECT_EQ(folded.unlisted_write_tags, (std::vector<std::string>{"Point", "Other"}));

  // Each tick starts afresh.
  fold.add(read("A", 1));
  // The untagged entry takes a listed line of its own. After D the fold is full again, so E is
  // counted, and the singular "entry" is used for a count of one.
  fold.add(untagged("connect", "x"));
  fold.add(read("D", 1));
  fold.add(read("E", 1));
  const auto next = fold.take();
  EXPECT_EQ(texts(next), (std::vector<std::string>{"read Read A = 1", "connect x", "read Read D = 1", "read 1 more read entry not listed"}));
  EXPECT_TRUE(next.unlisted_write_tags.empty());
  // A take with nothing added returns no lines.
  EXPECT_TRUE(fold.take().lines.empty());
}

}  // namespace
}  // namespace zel_enip::sim::log_fold_test
