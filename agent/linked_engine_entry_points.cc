// The engine this program is linked with. Left out of the Windows build, whose
// host binds the engine library at run time instead.
#include "agent/engine_entry_points.h"
#include "engine/netob/net_observer_factory.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace agent {

const engine_entry_points& host_engine_entry_points() {
  // The agent assembles the engine it links: its calls get the network
  // observer.
  static const engine_entry_points linked = {
      &rtc::netob::installNetObserverFactory,
      &createKovraRtcEngine,
      &getKovraRtcEngineVersion,
  };
  return linked;
}

}  // namespace agent
}  // namespace kovra
