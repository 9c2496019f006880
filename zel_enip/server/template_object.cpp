// The Template object, class 0x6C: one instance per structure template, its
// instance number the template id (the first template with that id answers).
//   service 0x03 (Get_Attribute_List): of the attributes the request lists,
//     in its order, 1 structure handle (the template id), 2 member count,
//     4 definition size in 32-bit words and 5 structure size in bytes; any
//     other gets status 0x14 in its entry;
//   service 0x4C: the whole definition, whatever offset the client asks for.
#include <string>

#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/packets/template_definition.hpp"
#include "zel_enip/server/frames.hpp"
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint8_t kStatusAttributeListError = 0x0A;

const CipTemplateDef* addressed_template(const EnipServerState& state, ByteView request) {
  const auto target = parse_cip_class_instance_attr(request);
  if (!target || target->instance > 0xFFFF) return nullptr;
  return state.find_template(static_cast<std::uint16_t>(target->instance));
}

}  // namespace

Bytes handle_template_attributes(const EnipServerState& state, ByteView request, const LogSender& log) {
  const CipTemplateDef* t = addressed_template(state, request);
  if (t == nullptr) return cip_status_reply(kServiceGetAttributeList, kStatusPathUnknown);
  // The request data: a u16 count, then that many u16 attribute ids.
  const auto path = request_path(request);
  const ByteView data = request.subspan(2 + (path ? path->size() : 0));
  if (data.size() < 2) return cip_status_reply(kServiceGetAttributeList, kStatusNotEnoughData);
  const std::size_t count = platform::load_u16le(data.data());
  if (data.size() < 2 + 2 * count) return cip_status_reply(kServiceGetAttributeList, kStatusNotEnoughData);
  if (data.size() > 2 + 2 * count) return cip_status_reply(kServiceGetAttributeList, kStatusTooMuchData);

  const std::uint32_t words = t->obj_definition_size_words();
  const std::uint32_t size = t->structure_size_bytes();
  const auto members = static_cast<std::uint16_t>(t->members.size());
  auto out = detail::reply_head(kServiceGetAttributeList, kStatusOk, 2 + 8 * count);
  out.u16(static_cast<std::uint16_t>(count));
  bool all_served = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t id = platform::load_u16le(data.data() + 2 + 2 * i);
    out.u16(id);
    switch (id) {
      case packets::kTemplateAttrHandle: out.u16(kStatusOk).u16(t->template_id); break;
      case packets::kTemplateAttrMemberCount: out.u16(kStatusOk).u16(members); break;
      case packets::kTemplateAttrDefinitionWords: out.u16(kStatusOk).u32(words); break;
      case packets::kTemplateAttrStructureSize: out.u16(kStatusOk).u32(size); break;
      default:
        out.u16(kStatusAttributeNotSupported);
        all_served = false;
        break;
    }
  }
  // An entry that failed makes the whole reply an attribute list error; the
  // entries still say which.
  if (!all_served) out.patch_u16(2, kStatusAttributeListError);
  log.log("template", t->name,
          packets::format_text("Template %u attrs: objDef=%u structSize=%u members=%u handle=%u",
                               static_cast<unsigned>(t->template_id), static_cast<unsigned>(words),
                               static_cast<unsigned>(size), static_cast<unsigned>(members),
                               static_cast<unsigned>(t->template_id)));
  return std::move(out).take();
}

Bytes handle_template_read(const EnipServerState& state, ByteView request, const LogSender& log) {
  const CipTemplateDef* t = addressed_template(state, request);
  if (t == nullptr) return cip_status_reply(kServiceReadTag, kStatusPathUnknown);
  const Bytes blob = t->build_definition_blob();
  // A definition that no reply frame can carry is refused, not cut.
  if (4 + blob.size() > kMaxCipReplySize) return cip_status_reply(kServiceReadTag, kStatusReplyDataTooLarge);
  auto out = detail::reply_head(kServiceReadTag, kStatusOk, blob.size());
  out.bytes(blob);
  log.log("template", t->name,
          packets::format_text("Template %u read: %zu blob bytes", static_cast<unsigned>(t->template_id),
                               blob.size()));
  return std::move(out).take();
}

}  // namespace zel_enip::server
