// The Identity object (class 1, instance 1) of the connected device, read one
// attribute at a time.
#pragma once

#include <string>

#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

// Attributes 1 to 7 in order on a session whose lock the caller holds. The first
// failure of attributes 1 to 6 ends the read; any failure of attribute 7 (the
// product name) leaves the name empty. `vendor_name` is left empty.
Task<Result<types::IdentityInfo>> get_identity(EthernetIpClient& session);

// The same under the session lock, with the vendor name from the vendor table.
Task<ProtocolResult<types::IdentityInfo>> get_identity(EnipClient& client);

// A SHORT_STRING reply: empty when the length byte claims more than follows;
// invalid UTF-8 replaced, trailing NULs removed.
std::string product_name_from(ByteView data);

}  // namespace zel_enip::client
