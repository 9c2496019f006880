/*
 * Folds one tick's server log entries into readable lines. add either raises the count of an
 * existing line, starts a new line, or, once max_lines_ lines exist, counts the entry per service
 * and remembers the tags of unlisted writes. take turns the counts into message text, appends one
 * count line per service and resets all state for the next tick.
 */
#include "zel_enip/sim/log_fold.hpp"

#include <algorithm>
#include <utility>

namespace zel_enip::sim {

// A count of 0 or 1 keeps the text; 3 turns "Read T = 5" into "Read T = 5 (×3)".
std::string counted_message(const std::string& message, std::uint64_t count) {
  if (count <= 1) return message;
  return message + " (\u00D7" + std::to_string(count) + ")";
}

// Folding needs the same service, tag and message; the timestamp is not compared.
bool LogFold::folds_into(std::size_t line, const EnipServerLogEntry& entry) const {
  const auto& held = lines_[line].entry;
  return held.service == entry.service && held.tag_name == entry.tag_name && held.message == entry.message;
}

void LogFold::add(EnipServerLogEntry entry) {
  // An untagged entry is compared only with the last line. A tagged one is compared with its tag's
  // newest line through newest_of_tag_, so a line with a different message for that tag stops
  // folding into older lines.
  if (entry.tag_name.empty()) {
    if (!lines_.empty() && folds_into(lines_.size() - 1, entry)) {
      ++lines_.back().count;
      return;
    }
  } else if (auto it = newest_of_tag_.find(entry.tag_name); it != newest_of_tag_.end() && folds_into(it->second, entry)) {
    ++lines_[it->second].count;
    return;
  }
  // Count buckets keep the order in which each service was first seen. Each write tag is recorded
  // once, in order, so its write is still reported.
  if (lines_.size() >= max_lines_) {
    auto it = std::find_if(unlisted_.begin(), unlisted_.end(), [&](const Unlisted& u) { return u.service == entry.service; });
    if (it == unlisted_.end()) it = unlisted_.insert(unlisted_.end(), Unlisted{entry.service});
    ++it->count;
    if (entry.service == "write" && unlisted_write_seen_.insert(entry.tag_name).second) {
      unlisted_writes_.push_back(entry.tag_name);
    }
    return;
  }
  // The index is taken before the push, so it equals the new line's position.
  if (!entry.tag_name.empty()) newest_of_tag_[entry.tag_name] = lines_.size();
  lines_.push_back({std::move(entry)});
}

FoldedLog LogFold::take() {
  FoldedLog out;
  out.lines.reserve(lines_.size() + unlisted_.size());
  for (auto& line : lines_) {
    line.entry.message = counted_message(line.entry.message, line.count);
    out.lines.push_back(std::move(line.entry));
  }
  // Count lines carry the timestamp of the last listed line, or the current time when nothing was
  // listed.
  const auto stamp = out.lines.empty() ? types::now_ms() : out.lines.back().timestamp;
  for (const auto& u : unlisted_) {
    const char* noun = u.count == 1 ? " entry" : " entries";
    out.lines.push_back({stamp, u.service, {}, std::to_string(u.count) + " more " + u.service + noun + " not listed"});
  }
  out.unlisted_write_tags = std::move(unlisted_writes_);
  // All state is cleared so the next take covers only entries added after this one.
  lines_.clear();
  newest_of_tag_.clear();
  unlisted_.clear();
  unlisted_writes_.clear();
  unlisted_write_seen_.clear();
  return out;
}

}  // namespace zel_enip::sim
