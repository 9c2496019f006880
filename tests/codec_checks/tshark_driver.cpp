/*
 * Turns a PcapWriter capture into one field map per frame by writing it to disk and running tshark
 * in fields mode, then judges those maps. dissector_complaints reads the malformed and expert
 * columns that decode_with_tshark always puts first, and field_matches compares a decoded value
 * list with an expected one. Both rest on split and as_number, so ','-joined occurrences line up
 * item by item and numbers match whichever base they are printed in.
 */
#include "tests/codec_checks/tshark_driver.hpp"

#include <cstdlib>
#include <sstream>

#include "tests/codec_checks/subprocess.hpp"

namespace codec_checks {
namespace {

constexpr const char* kSeverity = "_ws.expert.severity";
constexpr const char* kExpertMessage = "_ws.expert.message";
constexpr const char* kMalformed = "_ws.malformed";
// tshark's expert severities: chat 0x00200000, note 0x00400000, warning 0x00600000, error 0x00800000.
constexpr unsigned long kWarning = 0x00600000;

// getline drops the empty item after a trailing separator, so one is added back: "a,b," gives a, b
// and "", while "" gives no items at all.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

// Decimal, or hex after 0x; text with anything left over, such as "0x" alone or "3 ", is not a
// number.
std::optional<unsigned long long> as_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, hex ? 16 : 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> find_tshark() { return find_program("tshark"); }

TsharkOutput decode_with_tshark(const std::string& tshark, const PcapWriter& capture, const std::string& pcap_path,
                                std::vector<std::string> fields) {
  TsharkOutput result;
  if (!capture.write_file(pcap_path)) {
    result.error = "cannot write " + pcap_path;
    return result;
  }
  // The three fixed columns come first so every frame map has them, whatever the caller asked for.
  fields.insert(fields.begin(), {kMalformed, kSeverity, kExpertMessage});
  // -n: no name lookups; occurrence=a: every occurrence of a field, joined by ','.
  std::vector<std::string> argv = {tshark, "-n", "-r", pcap_path, "-T", "fields", "-E", "occurrence=a",
                                   "-E", "aggregator=,", "-E", "separator=/t"};
  for (const auto& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  const RunResult run = run_program(argv);
  if (run.exit_code != 0) {
    result.error = "tshark failed (exit " + std::to_string(run.exit_code) + "): " + run.err;
    return result;
  }
  for (const auto& line : split(run.out, '\n')) {
    if (line.empty()) continue;
    const auto values = split(line, '\t');
    DecodedFrame frame;
    // Columns map to fields by position; a short line leaves the remaining fields empty.
    for (std::size_t i = 0; i < fields.size(); ++i) frame[fields[i]] = i < values.size() ? values[i] : "";
    result.frames.push_back(std::move(frame));
  }
  // A count mismatch is reported as an error, so callers may index frames by frame number only
  // when error is empty.
  if (result.frames.size() != capture.frame_count()) {
    result.error = "tshark read " + std::to_string(result.frames.size()) + " frames of " +
                   std::to_string(capture.frame_count());
  }
  return result;
}

std::string dissector_complaints(const DecodedFrame& frame) {
  std::string out;
  const auto malformed = frame.find(kMalformed);
  if (malformed != frame.end() && !malformed->second.empty()) out += "malformed: " + malformed->second + "; ";
  const auto severities = split(frame.count(kSeverity) ? frame.at(kSeverity) : "", ',');
  const auto messages = split(frame.count(kExpertMessage) ? frame.at(kExpertMessage) : "", ',');
  for (std::size_t i = 0; i < severities.size(); ++i) {
    const auto level = as_number(severities[i]);
    // Warning and error severities count, chat and note do not; each message is paired with its
    // severity by position.
    if (level && *level >= kWarning) {
      out += "expert " + severities[i] + ": " + (i < messages.size() ? messages[i] : std::string("?")) + "; ";
    }
  }
  return out;
}

bool field_matches(const std::string& actual, const std::string& expected) {
  const auto a = split(actual, ',');
  const auto e = split(expected, ',');
  if (a.size() != e.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto an = as_number(a[i]);
    const auto en = as_number(e[i]);
    // When both items are numbers "0x0a" matches "10"; otherwise the text must be equal, and an
    // expected "" matches only an empty field, both splitting to no items.
    if (an && en) {
      if (*an != *en) return false;
    } else if (a[i] != e[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace codec_checks
