// Stand-in until energy_objects.cpp lands: no energy attributes.
#include "zel_enip/server/objects.hpp"

namespace zel_enip::server {

std::optional<Bytes> energy_base_attribute(std::uint16_t) { return std::nullopt; }
std::optional<Bytes> electrical_energy_attribute(std::uint16_t) { return std::nullopt; }

}  // namespace zel_enip::server
