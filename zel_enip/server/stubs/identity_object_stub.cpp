// Stand-in until identity_object.cpp lands: no identity attributes.
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server {

// Every attribute id yields no value, so each Identity attribute reads as absent.
std::optional<Bytes> identity_attribute(std::uint16_t) { return std::nullopt; }
// handle_get_attribute_all sends Identity instance 1 here; the request and log go unused and the
// reply carries status Not Supported.
Bytes identity_get_attributes_all(ByteView, const LogSender&) {
  return cip_status_reply(kServiceGetAttributesAll, kStatusNotSupported);
}
// Any Get_Attribute_Single request, whatever its path, gets status Not Supported.
Bytes handle_get_attribute_single(ByteView) { return cip_status_reply(kServiceGetAttributeSingle, kStatusNotSupported); }

}  // namespace zel_enip::server
