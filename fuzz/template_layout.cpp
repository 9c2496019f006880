// Structure templates from outside input (the simulator's structures): once a
// template passes its size check, its layout, packed instance and definition
// bytes agree with one another.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/types/types.hpp"

namespace {

using namespace zel_enip::types;
namespace pk = zel_enip::packets;

// Input: template id (2), name length (1), name, then per member: type (1),
// count (2), name length (1), name, value (1).
struct Input {
  // The bytes not yet consumed; take moves its front forward.
  platform::ByteView rest;
  // Hands out the next n bytes in out and advances past them, or returns false and leaves both
  // untouched when fewer than n remain.
  bool take(std::size_t n, platform::ByteView& out) {
    if (rest.size() < n) return false;
    out = rest.first(n);
    rest = rest.subspan(n);
    return true;
  }
};

std::string text(platform::ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{fuzz::input(data, size)};
  platform::ByteView head;
  platform::ByteView name;
  // head holds the u16 template id and the name length; an input too short for either is dropped
  // rather than padded.
  if (!in.take(3, head) || !in.take(head[2], name)) return 0;
  CipTemplateDef t{text(name), {}, platform::load_u16le(head.data())};
  std::vector<double> values;
  platform::ByteView m;
  platform::ByteView member_name;
  // Stops at 512 members, or at the first member whose four header bytes or name run past the
  // input.
  while (t.members.size() < 512 && in.take(4, m) && in.take(m[3], member_name)) {
    // The modulo maps any byte onto a valid data type index.
    const auto type = static_cast<CipDataType>(m[0] % kCipDataTypeCount);
    t.members.push_back({text(member_name), type, platform::load_u16le(m.data() + 1)});
    platform::ByteView v;
    // A missing value byte gives 0.0; otherwise the byte is read as signed and multiplied by 3.7,
    // so 0xFF becomes -3.7.
    values.push_back(in.take(1, v) ? static_cast<double>(static_cast<std::int8_t>(v[0])) * 3.7 : 0.0);
  }
  // Only templates that pass their size check go on to the agreement checks.
  if (!t.check_size()) return 0;

  const auto layout = t.member_layout();
  FUZZ_CHECK(layout.size() == t.members.size());
  std::uint64_t end = 0;
  for (const auto& e : layout) {
    const std::uint64_t elem = pk::cip_type_size(e.member.data_type);
    FUZZ_CHECK(e.offset >= end && e.offset % elem == 0);
    // A count of 0 still takes one element, so a DINT member with count 0 is 4 bytes.
    FUZZ_CHECK(e.size == elem * (e.member.count == 0 ? 1U : e.member.count));
    end = std::uint64_t{e.offset} + e.size;
  }
  // end is the last member's end, so the structure size, the packed instance and the layout must
  // all agree with no trailing bytes.
  FUZZ_CHECK(t.structure_size_bytes() == end);
  FUZZ_CHECK(t.pack_instance(values).size() == end);
  const auto blob = t.build_definition_blob();
  FUZZ_CHECK(blob.size() % 4 == 0);
  FUZZ_CHECK(blob.size() >= 8 * layout.size() + t.name.size() + 2);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    // Each member has an 8-byte entry, with its type code at byte 2 and its u32 offset at byte 4.
    FUZZ_CHECK(blob[8 * i + 2] == pk::cip_type_code(layout[i].member.data_type));
    FUZZ_CHECK(platform::load_u32le(blob.data() + 8 * i + 4) == layout[i].offset);
  }
  // The size in words counts 16 bytes beyond the blob, so a 20-byte blob gives 9.
  FUZZ_CHECK(t.obj_definition_size_words() == (blob.size() + 16) / 4);
  return 0;
}
