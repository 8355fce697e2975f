// CPU figures for the system monitor: processor counts and the usage of the
// machine and of this process since the previous sample, in hundredths of a
// percent (10000 = every online processor busy).
#pragma once

#include <cstdint>

namespace kovra {
namespace commons {

class cpu_usage {
 public:
  // Reads the processor count; the sampling state is shared by every
  // instance in the process.
  cpu_usage();

  // The processor count read at construction.
  int get_cores() const;
  // The number of processors online now.
  int get_online_cores() const;

  // Usage since the previous sample of any instance (since boot, and for
  // the process since it started, on the first call). False when the
  // process figures cannot be read; when only the system figures cannot,
  // true with just process written.
  bool get_usage(uint32_t& system, uint32_t& process);

 private:
  int cores_ = 0;
};

}  // namespace commons
}  // namespace kovra
