// The back-channel manager's network entry: the input is a run of datagrams
// (a two-byte length, the bytes) handed to OnIncomingMessage as exact-size
// heap copies, with the clock moved and the bandwidth check run between
// them; the good/bad history position must stay inside its buffer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/bc_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  KovraRTC::SimulatedClock clock(1000000);
  KovraRTC::BcManager manager(1, &clock);
  while (!in.empty()) {
    const size_t length = in.u16() % 2048;
    const std::string bytes = in.bytes(length);
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(datagram.get(), bytes.data(), bytes.size());
    manager.OnIncomingMessage(bytes.empty() ? nullptr : datagram.get(),
                              static_cast<int>(bytes.size()));
    const uint8_t step = in.u8();
    clock.AdvanceTimeMilliseconds(step);
    if (step & 1) manager.check_bandwidth(640 * 480, nullptr, nullptr, nullptr, 0, 0);
    if (manager.PositionInGoodBadInfoSend() > KovraRTC::BcManager::kGoodBadBufferSize)
      __builtin_trap();
  }
  return 0;
}
