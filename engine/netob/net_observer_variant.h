// The two kinds of network observer. Each kind has its own copy of the
// observer's auxiliary types (link tracker, tactics row, peer records,
// payload records); they are made from one template per type, instantiated
// once for each kind, so the two copies cannot drift apart by accident and
// still never mix.
#pragma once

namespace kovra {
namespace rtc {
namespace netob {

enum class Variant {
  kCommunication,  // communication and game channels
  kBroadcasting,   // the broadcaster of a live broadcast
};

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
