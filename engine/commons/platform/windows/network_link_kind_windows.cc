// Windows: an interface's kind from its adapter's interface type.
#include "engine/commons/net/network_link_kind.h"
#include "engine/commons/platform/windows/network_windows.h"

namespace kovra {
namespace commons {
namespace network {

// The adapters' friendly names stand for the interface names; the folder
// of the Linux form has no meaning here.
link_kind interface_link_kind(const std::string& name, const std::string& /*root*/) {
  if (name.empty()) return link_kind::unknown;
  for (const auto& entry : adapters_of(adapter_list::read().first()))
    if (entry.second.name == name) return entry.second.kind;
  return link_kind::unknown;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
