// Read Tag (0x4C), Read Tag Fragmented (0x52, answered whole as 0xCC) and Write
// Tag (0x4D) over the tag table, with one level of structure-member reads.
#include <string_view>

#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/router_support.hpp"
#include "zel_enip/server/string_write.hpp"

namespace zel_enip::server {

namespace pk = zel_enip::packets;

namespace {

// The type word of a structure-tag read, before the structure size.
constexpr std::uint8_t kStructureTypeByte = kStructureTypeWord & 0xFF;
constexpr std::uint16_t kExtTypeMismatch = 0x2107;
constexpr std::uint16_t kExtBeyondEnd = 0x2105;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Bytes read_reply(const EnipServerState& state, const CipTagEntry& entry) {
  auto out = detail::reply_head(kServiceReadTag, kStatusOk);
  if (entry.template_id) {
    out.u16(kStructureTypeWord).u16(state.structure_size(*entry.template_id));
    if (const auto* bytes = entry.value.get_if<Bytes>()) out.bytes(*bytes);
  } else {
    // A LINT tag's value is held as Bytes; answered as DWORD a reader would take 4 of its 8 bytes.
    const auto encoded = pk::encode_cip_value(entry.value, entry.data_type);
    out.u16(encoded.type_code).bytes(encoded.bytes);
  }
  return std::move(out).take();
}

// A controller's answer to a value of another type than the tag's: general
// status 0xFF with the extended status 0x2107.
Bytes type_mismatch_reply() { return cip_extended_status_reply(kServiceWriteTag, kStatusGeneralError, kExtTypeMismatch); }

// What a controller answers for elements past the end of a tag: general status
// 0xFF with the extended status 0x2105.
Bytes beyond_end_reply(std::uint8_t service) {
  return cip_extended_status_reply(service, kStatusGeneralError, kExtBeyondEnd);
}

// Whether the element count at `at` asks for at most the one value a tag holds
// (0 is served like 1); a read without a count is served too.
bool asks_one_element(ByteView bytes, std::size_t at) noexcept {
  return bytes.size() < at + 2 || platform::load_u16le(bytes.data() + at) <= 1;
}

// The value a Write Tag carries, or the refusal to answer instead.
struct DecodedWrite {
  CipValue value;
  Bytes reply;
};

DecodedWrite refused(Bytes reply) { return {{}, std::move(reply)}; }

// Data of `have` bytes against the `want` that one value takes: 0x13 when
// short, 0x15 when long, none when it fits.
Bytes length_refusal(std::size_t have, std::size_t want) {
  if (have == want) return {};
  return cip_status_reply(kServiceWriteTag, have < want ? kStatusNotEnoughData : kStatusTooMuchData);
}

// The instance bytes of a whole-structure write: after the type word, this
// system's own form has the element count, the published one the structure
// handle and then the count; the data length against the structure size tells
// them apart. A handle other than the tag's own names another structure and is
// refused like another type.
DecodedWrite decode_structure_write(const EnipServerState& state, const CipTagEntry& entry, ByteView typed) {
  if (typed[0] != kStructureTypeByte) return refused(type_mismatch_reply());
  const std::size_t size = state.structure_size(*entry.template_id);
  const bool published = typed.size() == 6 + size && typed[1] == kStructureTypeWord >> 8;
  if (published && platform::load_u16le(typed.data() + 2) != *entry.template_id) return refused(type_mismatch_reply());
  if (!asks_one_element(typed, published ? 4 : 2)) return refused(beyond_end_reply(kServiceWriteTag));
  const ByteView data = typed.subspan(published ? 6 : 4);
  if (auto refusal = length_refusal(data.size(), size); !refusal.empty()) return refused(std::move(refusal));
  return {CipValue::of_bytes(Bytes(data.begin(), data.end())), {}};
}

// A STRING tag's value, stored only when its bytes are one of the STRING forms.
DecodedWrite decode_string_value(ByteView typed) {
  auto decoded = decode_string_write(typed);
  if (decoded.refused) {
    switch (*decoded.refused) {
      case StringRefusal::NotEnoughData: return refused(cip_status_reply(kServiceWriteTag, kStatusNotEnoughData));
      case StringRefusal::TooMuchData: return refused(cip_status_reply(kServiceWriteTag, kStatusTooMuchData));
      case StringRefusal::NotAString: break;
    }
    return refused(type_mismatch_reply());
  }
  // The published STRING structure has its handle before the count.
  const bool structure = platform::load_u16le(typed.data()) == kStructureTypeWord;
  if (!asks_one_element(typed, structure ? 4 : 2)) return refused(beyond_end_reply(kServiceWriteTag));
  return {CipValue::of_string(std::move(decoded.text)), {}};
}

// `typed` starts at the request's type word. The value is decoded by the tag's
// declared type: its own code, and for a STRING tag the STRING forms. The data
// must be exactly one value of the request's type (BOOL and SINT in 1 byte or
// this system's 4).
DecodedWrite decode_write(const EnipServerState& state, const CipTagEntry& entry, ByteView typed) {
  if (entry.template_id) return decode_structure_write(state, entry, typed);
  if (entry.data_type == CipDataType::String) return decode_string_value(typed);
  const std::uint8_t code = pk::cip_type_code(entry.data_type);
  const bool wide = entry.data_type == CipDataType::Lint || entry.data_type == CipDataType::Dword;
  // This system's scanner writes LINT and DWORD tags as DINT, the widest
  // integer its editor has.
  const bool dint_to_wide = wide && typed[0] == pk::kCipCodeDint;
  if (typed[0] != code && !dint_to_wide) return refused(type_mismatch_reply());
  if (!asks_one_element(typed, 2)) return refused(beyond_end_reply(kServiceWriteTag));
  const ByteView data = typed.subspan(4);
  const auto request_type = dint_to_wide ? CipDataType::Dint : entry.data_type;
  const bool small = request_type == CipDataType::Bool || request_type == CipDataType::Sint;
  const std::size_t want = small && data.size() == 4 ? 4 : pk::cip_type_size(request_type);
  if (auto refusal = length_refusal(data.size(), want); !refusal.empty()) return refused(std::move(refusal));
  if (dint_to_wide) {
    // The same number, sign-extended for a LINT.
    const std::uint32_t low = platform::load_u32le(data.data());
    platform::ByteWriter bytes(8);
    if (entry.data_type == CipDataType::Lint) {
      bytes.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low))));
    } else {
      bytes.u32(low);
    }
    return {CipValue::of_bytes(std::move(bytes).take()), {}};
  }
  auto value = pk::decode_cip_value(code, data);
  if (!value) return refused(cip_status_reply(kServiceWriteTag, kStatusFailure));
  return {std::move(*value), {}};
}

// The table's entry for a requested name: the name itself, or, for a name the
// table does not hold, that name without a last element 0 (a tag's one value
// is its element 0). end() when neither is held.
template <class Table>
auto find_held(Table& tags, const std::string& name) {
  auto it = tags.find(name);
  if (it != tags.end()) return it;
  if (const auto bare = without_last_element_zero(name)) it = tags.find(std::string(*bare));
  return it;
}

}  // namespace

std::optional<std::pair<CipDataType, Bytes>> resolve_udt_member(const std::string& name, const TagTable& tags,
                                                                const std::vector<CipTemplateDef>& templates) {
  // The longest structure tag T with "T." a prefix of the name; T and the
  // member may each end in element 0.
  for (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
    const auto it = find_held(tags, name.substr(0, dot));
    if (it == tags.end() || !it->second.template_id) continue;
    std::string_view member(name.data() + dot + 1, name.size() - dot - 1);
    if (member.find('.') != std::string_view::npos) return std::nullopt;
    if (const auto bare = without_last_element_zero(member)) member = *bare;
    const CipTemplateDef* tmpl = find_template(templates, *it->second.template_id);
    const auto* instance = it->second.value.get_if<Bytes>();
    if (tmpl == nullptr || instance == nullptr) return std::nullopt;
    for (const auto& m : tmpl->member_layout()) {
      if (!equals_ignoring_ascii_case(m.member.name, member)) continue;
      if (std::size_t{m.offset} + m.size > instance->size()) continue;
      const auto from = instance->begin() + m.offset;
      return std::pair{m.member.data_type, Bytes(from, from + m.size)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

platform::rt::Task<Bytes> handle_read_tag(const ServerStatePtr& state, const LogSender& log, ByteView request) {
  const auto name = parse_tag_from_path(request);
  if (!name) co_return cip_status_reply(kServiceReadTag, kStatusPathUnknown);
  // One value per tag: a count of more elements is refused.
  const std::size_t count_at = 2 + std::size_t{request[1]} * 2;
  std::optional tags(co_await state->tags.lock_shared());
  if (const auto it = find_held(**tags, *name); it != (*tags)->end()) {
    if (!asks_one_element(request, count_at)) co_return beyond_end_reply(kServiceReadTag);
    auto reply = read_reply(*state, it->second);
    log.log("read", it->first, "Read " + it->first + " = " + it->second.value.display_value());
    co_return reply;
  }
  auto member = resolve_udt_member(*name, **tags, state->templates);
  tags.reset();
  if (member) {
    if (!asks_one_element(request, count_at)) co_return beyond_end_reply(kServiceReadTag);
    auto out = detail::reply_head(kServiceReadTag, kStatusOk, 2 + member->second.size());
    out.u16(pk::cip_type_code(member->first)).bytes(member->second);
    log.log("read", *name, "Read UDT member " + *name);
    co_return std::move(out).take();
  }
  // An element past 0 of a name the table does not hold.
  if (names_element_beyond_zero(*name)) co_return cip_status_reply(kServiceReadTag, kStatusPathDestinationUnknown);
  log.log("read", *name, "Read tag not found: " + *name);
  co_return cip_status_reply(kServiceReadTag, kStatusPathUnknown);
}

platform::rt::Task<Bytes> handle_write_tag(const ServerStatePtr& state, const LogSender& log, ByteView request) {
  const auto name = parse_tag_from_path(request);
  if (!name) co_return cip_status_reply(kServiceWriteTag, kStatusPathUnknown);
  const std::size_t data_at = 2 + std::size_t{request[1]} * 2;
  if (request.size() < data_at + 4) co_return cip_status_reply(kServiceWriteTag, kStatusFailure);
  std::optional tags(co_await state->tags.lock());
  const auto it = find_held(**tags, *name);
  if (it == (*tags)->end()) {
    tags.reset();
    if (names_element_beyond_zero(*name)) co_return cip_status_reply(kServiceWriteTag, kStatusPathDestinationUnknown);
    log.log("write", *name, "Write tag not found: " + *name);
    co_return cip_status_reply(kServiceWriteTag, kStatusPathUnknown);
  }
  const auto typed = request.subspan(data_at);
  auto value = decode_write(*state, it->second, typed);
  if (!value.reply.empty()) co_return std::move(value.reply);
  log.log("write", it->first,
          "Write " + it->first + " = " + value.value.display_value() + " (was " + it->second.value.display_value() + ")");
  it->second.value = std::move(value.value);
  co_return cip_status_reply(kServiceWriteTag, kStatusOk);
}

}  // namespace zel_enip::server
