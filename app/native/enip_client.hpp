// The scanner client (EnipClient: one scanner session behind its session lock).
#pragma once

#include "zel_enip/client/enip_client.hpp"

namespace tarnwick_lib {

using zel_enip::client::EnipClient;

}  // namespace tarnwick_lib
