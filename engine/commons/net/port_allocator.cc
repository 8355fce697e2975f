#include "engine/commons/net/port_allocator.h"

namespace kovra {
namespace commons {

port_allocator::port_allocator(uint16_t first, uint16_t last)
    : first_(first), used_(last >= first ? static_cast<size_t>(last - first) + 1 : 0, false) {}

bool port_allocator::alloc_port(uint16_t& port) {
  for (size_t i = 0; i < used_.size(); ++i) {
    if (!used_[i]) {
      used_[i] = true;
      port = static_cast<uint16_t>(first_ + i);
      return true;
    }
  }
  return false;
}

void port_allocator::free_port(uint16_t port) {
  if (port < first_) return;
  const size_t i = static_cast<size_t>(port - first_);
  if (i < used_.size()) used_[i] = false;
}

}  // namespace commons
}  // namespace kovra
