// The running simulator that the sim_device cell holds.
#pragma once

#include "zel_enip/sim/device.hpp"

namespace tarnwick_lib {

using zel_enip::sim::EnipSimDevice;

}  // namespace tarnwick_lib
