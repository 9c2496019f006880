/*
 * Looks a vendor id up in kVendors, giving "Unknown" when absent.
 */
#include "zel_enip/packets/vendors.hpp"

namespace zel_enip::packets {

std::string_view vendor_name_for_id(std::uint16_t vendor_id) noexcept {
  return find_code_name(kVendors, vendor_id).value_or("Unknown");
}

}  // namespace zel_enip::packets
