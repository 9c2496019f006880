// The Template object, class 0x6C: one instance per structure template, its
// instance number the template id (the first template with that id answers).
//   service 0x03: the four attributes clients ask for before reading a
//     template (definition size in words, structure size, member count, id);
//   service 0x4C: the whole definition, whatever offset the client asks for.
#include <string>

#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/frames.hpp"
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint16_t kTemplateAttributeCount = 4;

const CipTemplateDef* addressed_template(const EnipServerState& state, ByteView request) {
  const auto target = parse_cip_class_instance_attr(request);
  if (!target || target->instance > 0xFFFF) return nullptr;
  return state.find_template(static_cast<std::uint16_t>(target->instance));
}

}  // namespace

Bytes handle_template_attributes(const EnipServerState& state, ByteView request, const LogSender& log) {
  const CipTemplateDef* t = addressed_template(state, request);
  if (t == nullptr) return cip_status_reply(kServiceGetAttributeList, kStatusPathUnknown);
  const std::uint32_t words = t->obj_definition_size_words();
  const std::uint32_t size = t->structure_size_bytes();
  const auto members = static_cast<std::uint16_t>(t->members.size());

  // The attribute list of the request is not read; each entry's id and status
  // fields are zero.
  auto out = detail::reply_head(kServiceGetAttributeList, kStatusOk, 30);
  out.u16(kTemplateAttributeCount);
  out.u16(0).u16(0).u32(words);
  out.u16(0).u16(0).u32(size);
  out.u16(0).u16(0).u16(members);
  out.u16(0).u16(0).u16(t->template_id);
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
