// The network observer of communication and game channels.
#pragma once

#include "engine/netob/basic_net_observer.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace communication {

using MediaLinkQos = BasicMediaLinkQos<Variant::kCommunication>;
using LastMileTactics = BasicLastMileTactics<Variant::kCommunication>;
using LastMileStatus = BasicLastMileStatus<Variant::kCommunication>;
using VideoRecvStat = BasicVideoRecvStat<Variant::kCommunication>;
using frameRecvInfo = BasicFrameRecvInfo<Variant::kCommunication>;

class NetObserver final : public BasicNetObserver<Variant::kCommunication> {
 public:
  explicit NetObserver(CallContext& call) : BasicNetObserver(call) {}
};

}  // namespace communication
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
