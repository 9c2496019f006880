// Stand-in until cyclic_producer.cpp lands: a producer that sends nothing.
#include "zel_enip/server/forward_open.hpp"

namespace zel_enip::server {

platform::rt::Task<void> cyclic_producer(CyclicProducerState) { co_return; }

}  // namespace zel_enip::server
