// Makes the call manager create the network observers of this library: the
// engine core cannot name them (this library lies above it), so whoever
// assembles the engine installs the factory once, before the first call.
#pragma once

#include "engine/rtc/call/i_net_observer.h"

namespace kovra {
namespace rtc {

class CallContext;

namespace netob {

// The observer of the call's kind: the broadcaster's, or the communication
// one. Released through its release operation.
INetObserver* createNetObserver(CallContext& call, bool broadcasting);

// Installs createNetObserver as the call manager's standard observer
// factory. Idempotent.
void installNetObserverFactory();

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
