// The compact protocol reader, the compositing layout record and the SEI
// block, and the layout command that becomes a block.
// Input: one selector byte, then the bytes under test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/compact_protocol.h"
#include "engine/rtc/media/sei_encoder.h"
#include "engine/rtc/media/video_compositing_layout.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;
using namespace kovra::rtc;

// Whatever the reader accepted, the writer writes and the reader reads back
// the same.
void layout_round_trip(const sei::VideoCompositingLayout& layout) {
  std::vector<uint8_t> bytes;
  if (!layout.serialize(bytes)) return;
  sei::VideoCompositingLayout again;
  if (!again.deserialize(bytes.data(), bytes.size()) || again != layout) std::abort();
}

// Walks any struct, skipping every field by its type.
void walk(const uint8_t* data, size_t size) {
  CompactProtocolReader in(data, size);
  in.readStruct([&](int16_t, CompactType type) { return in.skip(type); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_log();
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  switch (selector % 4) {
    case 0:
      walk(data, size);
      break;
    case 1: {
      sei::VideoCompositingLayout layout;
      if (layout.deserialize(data, size)) layout_round_trip(layout);
      break;
    }
    case 2: {
      sei::VideoCompositingLayout layout;
      if (SeiEncoder::decode(data, size, layout)) {
        std::vector<uint8_t> block;
        if (SeiEncoder::makeBlock(layout, block)) {
          sei::VideoCompositingLayout again;
          if (!SeiEncoder::decode(block.data(), block.size(), again) || again != layout)
            std::abort();
        }
      }
      break;
    }
    case 3: {
      // A layout command as the engine thread receives it, built into a block.
      commons::unpacker u(data, size, 0);
      uint16_t service_type = 0, uri = 0;
      if (!commons::event_dispatcher::parse_event(u, service_type, uri, fuzz::frame_errors()))
        break;
      protocol::CmdSeiLayout cmd;
      cmd.unmarshall(u);
      if (u.failed()) break;
      const sei::VideoCompositingLayout layout = SeiEncoder::buildLayout(cmd);
      std::vector<uint8_t> block;
      if (SeiEncoder::makeBlock(layout, block)) {
        sei::VideoCompositingLayout again;
        if (!SeiEncoder::decode(block.data(), block.size(), again) || again != layout)
          std::abort();
      }
      break;
    }
  }
  return 0;
}
