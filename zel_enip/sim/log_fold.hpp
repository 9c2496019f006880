// The adapter's activity of one tick as lines a person can read. A client
// polling at full speed logs thousands of like entries per tick; the page
// takes each line as a script and a row, so it gets one line with a count.
//
// A repeat folds into the newest line of its tag when that line says the same
// (so no read folds across a write that changed the answer); entries without a
// tag fold only into the line just before them. Past `max_lines` lines, what
// would start a new line is counted per service instead of listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zel_enip/types/types.hpp"

namespace zel_enip::sim {

using types::EnipServerLogEntry;

inline constexpr std::size_t kLogLinesPerTick = 200;

struct FoldedLog {
  // In order; a line that stands for n > 1 entries ends in " (×n)", and one
  // line per service tells how many entries were not listed.
  std::vector<EnipServerLogEntry> lines;
  // Tags of "write" entries that were not listed, each once, in order: their
  // writes are reported all the same.
  std::vector<std::string> unlisted_write_tags;
};

class LogFold {
 public:
  explicit LogFold(std::size_t max_lines = kLogLinesPerTick) : max_lines_(max_lines) {}

  void add(EnipServerLogEntry entry);
  // What was added since the last take, and starts afresh.
  FoldedLog take();

 private:
  struct Line {
    EnipServerLogEntry entry;
    std::uint64_t count = 1;
  };
  struct Unlisted {
    std::string service;
    std::uint64_t count = 0;
  };
  bool folds_into(std::size_t line, const EnipServerLogEntry& entry) const;

  std::size_t max_lines_;
  std::vector<Line> lines_;
  std::unordered_map<std::string, std::size_t> newest_of_tag_;
  std::vector<Unlisted> unlisted_;
  std::vector<std::string> unlisted_writes_;
  std::unordered_set<std::string> unlisted_write_seen_;
};

// A repeated entry's text: "Read T = 5 (×3812)".
std::string counted_message(const std::string& message, std::uint64_t count);

}  // namespace zel_enip::sim
