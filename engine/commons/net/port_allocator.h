// Local UDP ports of a range the application chose, shared by every socket of
// a call so that all its links use ports of that range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovra {
namespace commons {

class port_allocator {
 public:
  // All ports of first..last (inclusive) free. A range with last < first
  // holds no port.
  port_allocator(uint16_t first, uint16_t last);

  // The lowest free port of the range, now marked used; false when every
  // port is used.
  bool alloc_port(uint16_t& port);
  // Marks the port free again; a port outside the range is ignored.
  void free_port(uint16_t port);

  uint16_t first() const { return first_; }
  size_t size() const { return used_.size(); }

 private:
  uint16_t first_;
  std::vector<bool> used_;
};

}  // namespace commons
}  // namespace kovra
