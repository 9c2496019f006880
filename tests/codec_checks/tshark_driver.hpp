// Reads a capture with tshark and gives the decoded fields of each frame.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/codec_checks/pcap_writer.hpp"

namespace codec_checks {

// One captured frame as tshark decodes it: field name -> the field's values in the
// frame, joined by ',' (tshark's aggregator) when it occurs more than once.
using DecodedFrame = std::map<std::string, std::string>;

struct TsharkOutput {
  std::vector<DecodedFrame> frames;  // frames[i] is frame number i + 1
  std::string error;                 // set when tshark could not run or read the file
};

// tshark on PATH, or none (the checks then skip).
std::optional<std::string> find_tshark();

// Writes the capture to `pcap_path` and decodes it, asking tshark for `fields`
// (the expert and malformed fields are always asked for too).
TsharkOutput decode_with_tshark(const std::string& tshark, const PcapWriter& capture,
                                const std::string& pcap_path, std::vector<std::string> fields);

// The problems tshark found in one frame: malformed packets and expert infos of
// warning or error severity; empty when there are none.
std::string dissector_complaints(const DecodedFrame& frame);

// Whether tshark's text for a field equals the expected text. Both are split at
// ','; items that both read as numbers (0x.. or decimal) compare as numbers.
bool field_matches(const std::string& actual, const std::string& expected);

}  // namespace codec_checks
