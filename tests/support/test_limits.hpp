// Time limits of tests that talk to a peer, sized for a machine loaded many
// times over (CI runs the plain and sanitizer builds beside other jobs).
//
// kRoomyLimit bounds a wait that should succeed; it is only reached when the
// code under test is wrong. kRunOutLimit is a limit a case runs out on
// purpose where something else must still succeed within it (an answered
// request before the silent one): still a thousand times a loopback reply.
#pragma once

#include <chrono>

namespace tarnwick_test {

inline constexpr std::chrono::seconds kRoomyLimit{30};
inline constexpr std::chrono::seconds kRunOutLimit{2};

}  // namespace tarnwick_test
