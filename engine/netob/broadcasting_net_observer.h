// The network observer of the broadcaster of a live broadcast.
#pragma once

#include "engine/netob/basic_net_observer.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace broadcasting {

using MediaLinkQos = BasicMediaLinkQos<Variant::kBroadcasting>;
using LastMileTactics = BasicLastMileTactics<Variant::kBroadcasting>;
using LastMileStatus = BasicLastMileStatus<Variant::kBroadcasting>;
using VideoRecvStat = BasicVideoRecvStat<Variant::kBroadcasting>;
using frameRecvInfo = BasicFrameRecvInfo<Variant::kBroadcasting>;

class NetObserver final : public BasicNetObserver<Variant::kBroadcasting> {
 public:
  explicit NetObserver(CallContext& call) : BasicNetObserver(call) {}
};

}  // namespace broadcasting
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
