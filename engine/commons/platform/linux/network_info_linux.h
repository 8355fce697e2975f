// The host's interface addresses as the network information reads them on
// Linux (interface_address.h holds the rule that picks from them).
#pragma once

#include <string>
#include <vector>

#include "engine/commons/net/interface_address.h"

namespace kovra {
namespace commons {
namespace network {

// Every address of every interface (getifaddrs), in list order; empty when
// the list cannot be read.
std::vector<interface_address> read_interface_addresses();

}  // namespace network
}  // namespace commons
}  // namespace kovra
