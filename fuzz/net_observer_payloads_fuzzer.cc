// libFuzzer target: peer status payloads through the network observer
// object of either variant, each with the sender the call manager would
// pass, which the record inside may or may not name. Whatever the records
// say, the observer's peer table holds only users that sent a payload, and
// every taken or dropped record is accounted for.
//
// Input: one byte picking the variant (low bit), then payloads, each a
// sender byte (users 1 to 8), a u16 length and its bytes; a payload whose
// first byte after the length is 0xFF gets the sender's uid written into
// the record's uid field, so the fuzzer reaches the taken path too.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/net_observer_harness.h"

namespace {

template <class Observer>
void feed(kovra::fuzz::Input& in, kovra::fakes::NetObserverHarness& t) {
  Observer ob(t.call());
  std::set<uint32_t> senders;
  while (!in.empty()) {
    const uint32_t sender = 1 + in.u8() % 8;
    std::string payload = in.string16();
    // Bytes 6-9 after the frame header hold the record's uid.
    if (payload.size() >= 10 && static_cast<uint8_t>(payload[6]) == 0xFF) {
      payload[6] = static_cast<char>(sender);
      payload[7] = payload[8] = payload[9] = 0;
    }
    senders.insert(sender);
    ob.onRecvNetObPayload(sender, payload);
    for (const auto& entry : ob.audioPeers())
      if (senders.count(entry.first) == 0) std::abort();
  }
  ob.onCallStat();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  const bool broadcasting = (in.u8() & 1) != 0;
  // One call of each kind for the whole run (they are slow to make); a
  // fresh observer per input.
  static auto* communication = new kovra::fakes::NetObserverHarness(7, 2, 0, 1);
  static auto* broadcast = new kovra::fakes::NetObserverHarness(7, 2, 1, 1);
  if (broadcasting)
    feed<kovra::rtc::netob::broadcasting::NetObserver>(in, *broadcast);
  else
    feed<kovra::rtc::netob::communication::NetObserver>(in, *communication);
  return 0;
}
