// The Symbol class (0x6B) browse forms: Get_Attributes_All of one symbol
// instance, and Get_Instance_Attribute_List of controller or program scope.
#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace pk = zel_enip::packets;

namespace {

constexpr std::size_t kOwnBrowseSize = 9;
constexpr std::uint8_t kOwnBrowseWords = 4;

// The class segment 20 6B, or 21 xx 6B 00 (the 16-bit form), anywhere in the path.
bool addresses_symbol_class(ByteView path) noexcept {
  if (path_has_pair(path, 0x20, kClassSymbol)) return true;
  for (std::size_t i = 0; i + 3 < path.size(); ++i) {
    if (path[i] == 0x21 && path[i + 2] == kClassSymbol && path[i + 3] == 0x00) return true;
  }
  return false;
}

std::uint16_t structure_type_word(std::uint16_t template_id) noexcept {
  return static_cast<std::uint16_t>(0x8000U | template_id);
}

// Get_Attributes_All form: element count's low byte over the type code.
std::uint16_t symbol_type_word_all(const CipTagEntry& e) noexcept {
  if (e.template_id) return structure_type_word(*e.template_id);
  return static_cast<std::uint16_t>(e.element_count * 256U + pk::cip_type_code(e.data_type));
}

// Get_Instance_Attribute_List form: the type code alone.
std::uint16_t symbol_type_word_list(const CipTagEntry& e) noexcept {
  if (e.template_id) return structure_type_word(*e.template_id);
  return pk::cip_type_code(e.data_type);
}

struct SymbolRecord {
  std::string_view name;
  std::uint16_t type_word;
  // Null for a program entry.
  const CipTagEntry* entry;
};

std::vector<SymbolRecord> scope_records(const TagTable& tags, const std::optional<std::string>& program) {
  std::vector<SymbolRecord> records;
  if (program) {
    const std::string prefix = std::string(kProgramPrefix) + *program + ".";
    for (auto it = tags.lower_bound(prefix); it != tags.end() && it->first.starts_with(prefix); ++it) {
      records.push_back(
          {std::string_view(it->first).substr(prefix.size()), symbol_type_word_list(it->second), &it->second});
    }
    return records;
  }
  std::set<std::string_view> programs;
  for (const auto& [name, entry] : tags) {
    const std::string_view n(name);
    if (!n.starts_with(kProgramPrefix)) {
      records.push_back({n, symbol_type_word_list(entry), &entry});
      continue;
    }
    const auto dot = n.find('.', kProgramPrefix.size());
    programs.insert(n.substr(0, dot));  // "Program:" + the program name
  }
  for (const auto p : programs) records.push_back({p, 0, nullptr});
  return records;
}

// The Symbol attributes a standard attribute list may name.
constexpr std::uint16_t kAttrName = 1;
constexpr std::uint16_t kAttrType = 2;
constexpr std::uint16_t kAttrElementSize = 7;
constexpr std::uint16_t kAttrDimensions = 8;
constexpr std::uint16_t kOneDimension = 1U << 13;

// The request's attribute list in the standard form (u16 count, then that many
// u16 attribute ids, nothing after); none for any other request data, which
// gets this system's own fixed record.
std::optional<std::vector<std::uint16_t>> standard_attribute_list(ByteView data) {
  if (data.size() < 4) return std::nullopt;
  const std::size_t count = platform::load_u16le(data.data());
  if (count == 0 || data.size() != 2 + 2 * count) return std::nullopt;
  std::vector<std::uint16_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = platform::load_u16le(data.data() + 2 + 2 * i);
  return ids;
}

bool served_attribute(std::uint16_t id) noexcept {
  return id == kAttrName || id == kAttrType || id == kAttrElementSize || id == kAttrDimensions;
}

// The standard symbol type word: type code or 0x8000 | template id in 12 bits,
// one array dimension in bits 13-14 for arrays.
std::uint16_t standard_type_word(const CipTagEntry& e) noexcept {
  const std::uint16_t base = e.template_id ? static_cast<std::uint16_t>(0x8000U | (*e.template_id & 0x0FFFU))
                                           : std::uint16_t{pk::cip_type_code(e.data_type)};
  return e.element_count > 1 ? static_cast<std::uint16_t>(base | kOneDimension) : base;
}

std::uint16_t element_size(const EnipServerState& state, const CipTagEntry& e) noexcept {
  return e.template_id ? state.structure_size(*e.template_id) : pk::cip_type_size(e.data_type);
}

// One record's attributes in the order asked.
void write_attributes(platform::ByteWriter& out, const EnipServerState& state, const SymbolRecord& r,
                      const std::vector<std::uint16_t>& ids) {
  for (const auto id : ids) {
    switch (id) {
      case kAttrName:
        out.u16(static_cast<std::uint16_t>(r.name.size())).text(r.name);
        break;
      case kAttrType:
        out.u16(r.entry != nullptr ? standard_type_word(*r.entry) : std::uint16_t{0});
        break;
      case kAttrElementSize:
        out.u16(r.entry != nullptr ? element_size(state, *r.entry) : std::uint16_t{0});
        break;
      default:  // kAttrDimensions
        out.u32(r.entry != nullptr && r.entry->element_count > 1 ? r.entry->element_count : 0U).u32(0).u32(0);
        break;
    }
  }
}

std::size_t attributes_size(const SymbolRecord& r, const std::vector<std::uint16_t>& ids) noexcept {
  std::size_t n = 0;
  for (const auto id : ids) n += id == kAttrName ? 2 + r.name.size() : id == kAttrDimensions ? 12 : 2;
  return n;
}

}  // namespace

platform::rt::Task<Bytes> handle_get_attribute_all(const ServerStatePtr& state, const LogSender& log,
                                                   ByteView request) {
  const auto target = parse_cip_class_instance_attr(request);
  if (target && target->class_id == kClassIdentity && target->instance == 1) {
    co_return identity_get_attributes_all(request, log);
  }
  constexpr auto svc = kServiceGetAttributesAll;
  if (request.size() < 2) co_return cip_status_reply(svc, kStatusFailure);
  std::size_t path_len = std::size_t{request[1]} * 2;
  // This system's own browse request for instances of 256 and more is 9 bytes
  // with a path size of 4 words over 7 path bytes; it is read as those 7.
  if (request.size() == kOwnBrowseSize && request[1] == kOwnBrowseWords) path_len = request.size() - 2;
  if (2 + path_len > request.size()) co_return cip_status_reply(svc, kStatusFailure);
  const auto path = request.subspan(2, path_len);
  if (path.empty() || !addresses_symbol_class(path)) co_return cip_status_reply(svc, kStatusNotSupported);
  const std::uint32_t instance = scan_symbol_instance(path);

  auto tags = co_await state->tags.lock_shared();
  const std::size_t n = tags->size();
  if (instance > n) co_return cip_status_reply(svc, kStatusPathUnknown);
  auto out = detail::reply_head(svc, kStatusOk);
  if (instance == 0) {
    out.u16(static_cast<std::uint16_t>(n));
  } else {
    const auto it = std::next(tags->begin(), static_cast<std::ptrdiff_t>(instance - 1));
    out.u32(static_cast<std::uint32_t>(it->first.size())).text(it->first);
    if (it->first.size() % 2 != 0) out.u8(0);
    out.u16(symbol_type_word_all(it->second));
  }
  log.log("browse", pk::format_text("Browse instance %u (%zu tags)", instance, n));
  co_return std::move(out).take();
}

platform::rt::Task<Bytes> handle_get_instance_attribute_list(const ServerStatePtr& state, const LogSender& log,
                                                             ByteView request) {
  constexpr auto svc = kServiceGetInstanceAttributeList;
  const auto path = request_path(request);
  if (!path) co_return cip_status_reply(svc, kStatusNotSupported);
  if (!addresses_symbol_class(*path)) co_return cip_status_reply(svc, kStatusNotSupported);
  const std::uint32_t start = scan_symbol_instance(*path);
  const auto program = leading_program_scope(*path);

  const auto asked = standard_attribute_list(request.subspan(2 + path->size()));
  if (asked && !std::all_of(asked->begin(), asked->end(), served_attribute)) {
    co_return cip_status_reply(svc, kStatusAttributeNotSupported);
  }

  auto out = detail::reply_head(svc, kStatusOk);
  std::size_t sent = 0;
  {
    auto tags = co_await state->tags.lock_shared();
    const auto records = scope_records(*tags, program);
    // A start instance names the first record listed, as in the standard service:
    // a client that got status 0x06 asks again from its last instance + 1, and
    // must find that record there.
    for (std::size_t pos = std::max<std::size_t>(start, 1); pos <= records.size(); ++pos) {
      const auto& r = records[pos - 1];
      const std::size_t size = asked ? attributes_size(r, *asked) : 4 + r.name.size();
      // What does not fit the frame is left out, and the reply says so.
      if (out.size() + 4 + size > kMaxCipReplySize) {
        out.patch_u16(2, kStatusPartial);
        break;
      }
      out.u32(static_cast<std::uint32_t>(pos));
      if (asked) {
        write_attributes(out, *state, r, *asked);
      } else {
        out.u16(static_cast<std::uint16_t>(r.name.size())).text(r.name).u16(r.type_word);
      }
      ++sent;
    }
  }
  log.log("browse", "GetInstanceAttributeList scope=" + (program ? *program : std::string("controller")) + " (" +
                        std::to_string(sent) + " records)");
  co_return std::move(out).take();
}

}  // namespace zel_enip::server
