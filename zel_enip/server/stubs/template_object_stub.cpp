// Stand-in until template_object.cpp lands: no template is found.
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server {

Bytes handle_template_attributes(const EnipServerState&, ByteView, const LogSender&) {
  return cip_status_reply(kServiceGetAttributeList, kStatusPathUnknown);
}
Bytes handle_template_read(const EnipServerState&, ByteView, const LogSender&) {
  return cip_status_reply(kServiceReadTag, kStatusPathUnknown);
}

}  // namespace zel_enip::server
