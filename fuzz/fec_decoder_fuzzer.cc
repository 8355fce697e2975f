// The packet FEC decoder's network entry: the input is a run of packets
// (a one-byte length scale, a two-byte length, the bytes) with a clock step
// and a decode step between them; every packet is an exact-size heap copy so
// that any read past it is caught. The decoder reports decoding results to
// its back-channel manager, which is exercised along the way.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  KovraRTC::SimulatedClock clock(1000000);
  KovraRTC::BcManager manager(1, &clock);
  KovraRTC::FecDecoder decoder(1, false, &clock, false);
  decoder.SetBcManager(&manager);
  while (!in.empty()) {
    const uint8_t control = in.u8();
    const size_t length = in.u16() % 1600;
    const std::string bytes = in.bytes(length);
    std::unique_ptr<uint8_t[]> packet(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(packet.get(), bytes.data(), bytes.size());
    const int r = decoder.Decode(bytes.empty() ? nullptr : packet.get(),
                                 static_cast<int>(bytes.size()), (control & 1) != 0);
    if (r != 1 && r != 0 && r != -1 && r != -4) __builtin_trap();
    clock.AdvanceTimeMilliseconds(control >> 2);
    if (control & 2) decoder.DecodeStep();
  }
  return 0;
}
