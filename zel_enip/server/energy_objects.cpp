// The adapter's two energy objects, instance 1 each, read by
// Get_Attribute_Single (0x0E) only.
//
// Base Energy, class 0x4F: 1 energy type, 2 energy mode, 3 (u32), 6 nominal
//   power, 7 rated power, 8 power, 9 energy (LREAL kWh), 10 peak power, 11 (byte).
// Electrical Energy, class 0x4E: attributes 1 to 13, each a REAL.
#include <bit>
#include <vector>

#include "zel_enip/server/identity_object.hpp"
#include "zel_enip/server/objects.hpp"

namespace zel_enip::server {

namespace {

Bytes real_bytes(float v) { return std::move(platform::ByteWriter(4).f32(v)).take(); }
Bytes lreal_bytes(double v) { return std::move(platform::ByteWriter(8).u64(std::bit_cast<std::uint64_t>(v))).take(); }

const std::vector<FixedAttribute>& base_energy_table() {
  static const std::vector<FixedAttribute> table = {
      {1, Bytes{1}},                 // energy type
      {2, Bytes{0}},                 // energy mode
      {3, Bytes{0, 0, 0, 0}},        // u32 0
      {6, real_bytes(7500.0F)},      // nominal power, W
      {7, real_bytes(7500.0F)},      // rated power, W
      {8, real_bytes(7350.0F)},      // power, W
      {9, lreal_bytes(1234.5)},      // energy, kWh
      {10, real_bytes(9000.0F)},     // peak power, W
      {11, Bytes{0}},
  };
  return table;
}

const std::vector<FixedAttribute>& electrical_energy_table() {
  static const std::vector<FixedAttribute> table = {
      {1, real_bytes(400.0F)},   // voltage line to line, V
      {2, real_bytes(230.0F)},   // voltage line to neutral, V
      {3, real_bytes(12.4F)},    // current, A
      {4, real_bytes(50.0F)},    // frequency, Hz
      {5, real_bytes(0.95F)},    // power factor
      {6, real_bytes(8000.0F)},  // apparent power, VA
      {7, real_bytes(2500.0F)},  // reactive power, VAR
      {8, real_bytes(7350.0F)},  // active power, W
      {9, real_bytes(1234.5F)},  // active energy, kWh
      {10, real_bytes(410.0F)},  // reactive energy, kVARh
      {11, real_bytes(8200.0F)}, // apparent energy, kVAh
      {12, real_bytes(3.0F)},    // voltage harmonic distortion, %
      {13, real_bytes(4.0F)},    // current harmonic distortion, %
  };
  return table;
}

}  // namespace

std::optional<Bytes> energy_base_attribute(std::uint16_t attribute) {
  return find_attribute(base_energy_table(), attribute);
}

std::optional<Bytes> electrical_energy_attribute(std::uint16_t attribute) {
  return find_attribute(electrical_energy_table(), attribute);
}

}  // namespace zel_enip::server
