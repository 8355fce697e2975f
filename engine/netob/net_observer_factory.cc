/*
 * Chooses the observer class for a call and registers that choice with the call manager as a plain
 * function pointer.
 */
#include "engine/netob/net_observer_factory.h"

#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "engine/rtc/call/call_manager_impl.h"

namespace kovra {
namespace rtc {
namespace netob {

INetObserver* createNetObserver(CallContext& call, bool broadcasting) {
  // Both classes are named NetObserver; only the namespace tells the two kinds apart.
  if (broadcasting) return new broadcasting::NetObserver(call);
  return new communication::NetObserver(call);
}

void installNetObserverFactory() { CallManagerImpl::setStandardNetObserverFactory(&createNetObserver); }

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
