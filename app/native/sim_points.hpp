// A simulated point and a simulator structure type as the page sends them to
// sim_start, with their JSON readers.
#pragma once

#include "app/native/sim_udt.hpp"
#include "zel_enip/sim/sim_point.hpp"

namespace tarnwick_lib {

using zel_enip::sim::SimPointDef;

}  // namespace tarnwick_lib
