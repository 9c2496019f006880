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

constexpr std::string_view kProgramPrefix = "Program:";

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
};

std::vector<SymbolRecord> scope_records(const TagTable& tags, const std::optional<std::string>& program) {
  std::vector<SymbolRecord> records;
  if (program) {
    const std::string prefix = std::string(kProgramPrefix) + *program + ".";
    for (auto it = tags.lower_bound(prefix); it != tags.end() && it->first.starts_with(prefix); ++it) {
      records.push_back({std::string_view(it->first).substr(prefix.size()), symbol_type_word_list(it->second)});
    }
    return records;
  }
  std::set<std::string_view> programs;
  for (const auto& [name, entry] : tags) {
    const std::string_view n(name);
    if (!n.starts_with(kProgramPrefix)) {
      records.push_back({n, symbol_type_word_list(entry)});
      continue;
    }
    const auto dot = n.find('.', kProgramPrefix.size());
    programs.insert(n.substr(0, dot));  // "Program:" + the program name
  }
  for (const auto p : programs) records.push_back({p, 0});
  return records;
}

}  // namespace

platform::rt::Task<Bytes> handle_get_attribute_all(const ServerStatePtr& state, const LogSender& log,
                                                   ByteView request) {
  const auto target = parse_cip_class_instance_attr(request);
  if (target && target->class_id == kClassIdentity && target->instance == 1) {
    co_return identity_get_attributes_all(request, log);
  }
  constexpr auto svc = kServiceGetAttributesAll;
  if (request.size() <= 7) co_return cip_status_reply(svc, kStatusFailure);
  const std::size_t path_len = std::size_t{request[1]} * 2;
  if (2 + path_len > request.size()) co_return cip_status_reply(svc, kStatusFailure);
  const auto path = request.subspan(2, path_len);
  if (path.empty() || !path_has_pair(path, 0x20, kClassSymbol)) co_return cip_status_reply(svc, kStatusNotSupported);
  const std::uint32_t instance = scan_symbol_instance(path);

  auto tags = co_await detail::lock_tags(*state);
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
  bool symbol = path_has_pair(*path, 0x20, kClassSymbol);
  for (std::size_t i = 0; !symbol && path->size() >= 4 && i + 3 < path->size(); ++i) {
    symbol = (*path)[i] == 0x21 && (*path)[i + 2] == kClassSymbol && (*path)[i + 3] == 0x00;
  }
  if (!symbol) co_return cip_status_reply(svc, kStatusNotSupported);
  const std::uint32_t start = scan_list_start_instance(*path);
  const auto program = leading_program_scope(*path);

  auto out = detail::reply_head(svc, kStatusOk);
  std::size_t sent = 0;
  {
  auto tags = co_await detail::lock_tags(*state);
  const auto records = scope_records(*tags, program);
  // A start instance names the first record listed, as in the standard service:
  // a client that got status 0x06 asks again from its last instance + 1, and
  // must find that record there.
  for (std::size_t pos = std::max<std::size_t>(start, 1); pos <= records.size(); ++pos) {
    const auto& r = records[pos - 1];
    // What does not fit the frame is left out, and the reply says so.
    if (out.size() + 8 + r.name.size() > kMaxCipReplySize) {
      out.patch_u16(2, kStatusPartial);
      break;
    }
    out.u32(static_cast<std::uint32_t>(pos)).u16(static_cast<std::uint16_t>(r.name.size())).text(r.name);
    out.u16(r.type_word);
    ++sent;
  }
  }
  log.log("browse", "GetInstanceAttributeList scope=" + (program ? *program : std::string("controller")) + " (" +
                        std::to_string(sent) + " records)");
  co_return std::move(out).take();
}

}  // namespace zel_enip::server
