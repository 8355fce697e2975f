// Keeps the compositing layout the application set for a live broadcast and
// turns it into the SEI block the video encoder embeds in the stream:
//
//   u16 LE  total length, header included
//   u16 LE  format version, 1
//   ...     the layout in the compact protocol, stamped with the time
//
// The engine thread installs and clears the layout, the video encoder's
// thread encodes it; they share only an atomic pointer, so no lock is taken
// on the encoder's path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/rtc/media/video_compositing_layout.h"

namespace kovra {
namespace rtc {

namespace protocol {
struct CmdSeiLayout;
}  // namespace protocol

class SeiEncoder {
 public:
  static constexpr size_t kHeaderSize = 4;
  static constexpr uint16_t kVersion = 1;

  // Wall-clock milliseconds since 1970; tests give a fixed one.
  using WallClock = std::function<int64_t()>;

  SeiEncoder();
  explicit SeiEncoder(WallClock clock);
  ~SeiEncoder();
  SeiEncoder(const SeiEncoder&) = delete;
  SeiEncoder& operator=(const SeiEncoder&) = delete;

  // Engine thread: builds the layout from the command and installs it in
  // place of the previous one.
  void setSeiInfo(const protocol::CmdSeiLayout& cmd);
  // Engine thread: removes the installed layout. A clear that meets an
  // encode in progress still wins: the encoder does not put the layout back.
  void clear();
  // Video encoder thread: a fresh block of the installed layout stamped with
  // the current time. False, and out unchanged, without a layout or when the
  // block cannot be made.
  bool encode(std::vector<uint8_t>& out);

  // Reads a block: its first u16 must equal size and the byte at offset 2
  // must be 1. True when the record after the header was read completely.
  static bool decode(const uint8_t* data, size_t size, sei::VideoCompositingLayout& out);

  // The layout the command describes: fractions become 16.16 fixed point,
  // "#RRGGBB" the background colour, alpha 0..1 the range 0..255.
  static sei::VideoCompositingLayout buildLayout(const protocol::CmdSeiLayout& cmd);
  // Header and record, the layout's ts as it stands. False (out unchanged)
  // when the record cannot be written or the block would not fit its 16-bit
  // length.
  static bool makeBlock(const sei::VideoCompositingLayout& layout, std::vector<uint8_t>& out);

 private:
  // Stands in the pointer while encode holds the layout. A clear or a new
  // layout replaces it; encode then finds it gone and does not put its
  // layout back, so a clear that meets an encode is never undone.
  static sei::VideoCompositingLayout* busy();
  // Takes the pointer's old value over: deletes it unless it is the marker.
  static void release(sei::VideoCompositingLayout* old);

  std::atomic<sei::VideoCompositingLayout*> current_{nullptr};
  WallClock clock_;
};

}  // namespace rtc
}  // namespace kovra
