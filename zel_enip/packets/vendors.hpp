// Vendor names of the vendor ids that discovery and the identity view show.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zel_enip/packets/code_names.hpp"

namespace zel_enip::packets {

inline constexpr std::array<CodeName, 26> kVendors{{
    {1, "Rockwell Automation / Allen-Bradley"},
    {6, "Bosch Rexroth"},
    {9, "Yaskawa"},
    {10, "Omron"},
    {14, "Allen-Bradley (Redistributor)"},
    {24, "Mitsubishi Electric"},
    {40, "ABB"},
    {63, "Emerson"},
    {64, "Baldor"},
    {68, "Phoenix Contact"},
    {84, "Modicon"},
    {100, "Hilscher"},
    {114, "Beckhoff"},
    {123, "Schneider Electric"},
    {157, "Wago"},
    {163, "Ifm Electronic"},
    {173, "Lenze"},
    {189, "Festo"},
    {199, "B&R Industrial"},
    {209, "Prosoft"},
    {224, "Cutler-Hammer"},
    {233, "Honeywell"},
    {245, "Siemens"},
    {264, "Softing"},
    {300, "Belden"},
    {340, "Moxa"},
}};

// Exact match on the id; "Unknown" for an id outside the table.
std::string_view vendor_name_for_id(std::uint16_t vendor_id) noexcept;

}  // namespace zel_enip::packets
