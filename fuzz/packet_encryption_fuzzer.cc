// libFuzzer target: the packet encryption's receive checks. Arbitrary
// payloads arrive as remote audio and video packets of a call with a
// secret; the filter must drop (1) whatever fails its checks and pass (0)
// only payloads it deciphered, never longer than the largest plain payload.
// Some steps seal a packet of ours first and then damage it, so the checks
// past the cipher (length, byte sum, padding) are reached too.
//
// Input: steps of one op byte each:
//   op % 4 == 0: a received audio payload: u16 length, bytes
//   op % 4 == 1: a received video payload: u16 length, bytes
//   op % 4 == 2: one of our audio packets of u8 plain bytes (from the
//                input), sealed, then u8 position and u8 mask damage it
//   op % 4 == 3: the same for video
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/rtc/call/packet_encryption.h"
#include "engine/services/plugin_encryption.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;
using namespace kovra::rtc;

struct World {
  World() {
    fuzz::quiet_log();
    PacketEncryption::Setup setup;
    setup.appId = "app";
    setup.channelName = "room";
    setup.secret = "secret";
    setup.binding = &binding;
    setup.serverClock = [](uint64_t& serverTs, uint64_t& localMs) {
      serverTs = 7000123;
      localMs = 1000;
    };
    setup.raiseError = [](int) {};
    encryption = std::make_unique<PacketEncryption>(std::move(setup));
    if (!encryption->usable()) std::abort();
  }
  plugin::PluginEncryption binding;
  std::unique_ptr<PacketEncryption> encryption;
};

template <typename P>
void receive(PacketEncryption& e, P& p, uint64_t tick) {
  p.uid = 42;
  p.receiveTs = tick;
  p.payloadLength = static_cast<uint16_t>(p.payload.size());
  int result;
  if constexpr (std::is_same<P, audio_packet_t>::value) {
    result = e.onFilterAudioPacket(p);
  } else {
    result = e.onFilterVideoPacket(p);
  }
  if (result != 0 && result != 1) std::abort();
  if (result == 0 && (p.payload.size() > PacketEncryption::kMaxPlainLength ||
                      p.payloadLength != p.payload.size()))
    std::abort();
}

template <typename P>
void sealAndDamage(PacketEncryption& e, fuzz::Input& in, uint16_t seq, uint64_t tick) {
  P p;
  p.seq = seq;
  p.ts = tick;
  p.payload = in.small_string();
  p.payloadLength = static_cast<uint16_t>(p.payload.size());
  if constexpr (std::is_same<P, audio_packet_t>::value) p.voiced = 1;
  int sent;
  if constexpr (std::is_same<P, audio_packet_t>::value) {
    sent = e.onFilterAudioPacket(p);
  } else {
    sent = e.onFilterVideoPacket(p);
  }
  if (sent != 0) return;
  const uint8_t at = in.u8();
  const uint8_t mask = in.u8();
  if (!p.payload.empty()) p.payload[at % p.payload.size()] ^= static_cast<char>(mask);
  if (in.u8() & 1) p.payload.resize(p.payload.size() - (at % (p.payload.size() + 1)));
  receive(e, p, tick + 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  fuzz::Input in(data, size);
  uint64_t tick = 5000;
  for (int steps = 0; !in.empty() && steps < 64; steps++, tick += 20) {
    const uint8_t op = in.u8();
    const uint16_t seq = static_cast<uint16_t>(steps);
    switch (op % 4) {
      case 0: {
        audio_packet_t p;
        p.payload = in.string16();
        receive(*world->encryption, p, tick);
        break;
      }
      case 1: {
        video_packet_t p;
        p.payload = in.string16();
        receive(*world->encryption, p, tick);
        break;
      }
      case 2: sealAndDamage<audio_packet_t>(*world->encryption, in, seq, tick); break;
      case 3: sealAndDamage<video_packet_t>(*world->encryption, in, seq, tick); break;
    }
  }
  return 0;
}
