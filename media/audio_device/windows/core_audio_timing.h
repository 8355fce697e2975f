// The arithmetic of the Core Audio layer, apart from the devices so that it
// can be tested on figures: the stream format a shared-mode client gives
// (its mix format) as the converter's format, the delays of a render
// stream (frames queued ahead of the speaker plus the stream's latency) and
// of a capture block (the age of its first frame), and the steadied sum
// handed to the echo canceller with each captured block.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <atomic>
#include <cstdint>

#include "media/audio_device/linux/audio_stream_converter.h"
#include "media/audio_device/linux/stream_delay_filter.h"

namespace KovraRTC {

// The converter's format of a shared-mode stream: 16-bit integer or 32-bit
// float PCM, plain or extensible; false for anything else (the stream is
// then refused, not played as noise).
bool ConverterFormatOfWave(const WAVEFORMATEX* wave, ConverterFormat* format);

// The wave format the stream asks for in the converter's format (PCM or
// IEEE float, extensible for more than two channels).
void WaveOfConverterFormat(const ConverterFormat& format, WAVEFORMATEXTENSIBLE* wave);

// Playout delay: what is queued in the render buffer ahead of the frame
// written last, plus the stream's own latency (100 ns units).
int RenderDelayMs(uint32_t queued_frames, uint32_t sample_rate, int64_t stream_latency_100ns);

// Recording delay of a block cut now: the last packet began at
// packet_time_100ns (the performance counter in 100 ns units) with
// packet_frames frames; pending_frames are still undelivered, the block's
// among them. Zero when the packet bore no time.
int CaptureDelayMs(uint64_t now_100ns, uint64_t packet_time_100ns, uint32_t packet_frames,
                   uint32_t pending_frames, uint32_t sample_rate);

// The performance counter in 100 ns units, the clock of the capture
// packets' times.
uint64_t PerformanceCounter100ns();

// Playout and recording delays together, steadied as on Linux: the render
// worker sets its figure, the capture worker asks for the figure of each
// block.
class CoreAudioDelays {
 public:
  void SetPlayoutMs(int ms) { playout_ms_.store(ms, std::memory_order_relaxed); }
  int playout_ms() const { return playout_ms_.load(std::memory_order_relaxed); }
  // Capture worker only.
  int OnCapturedBlock(int recording_ms) { return filter_.Update(recording_ms + playout_ms()); }
  void Reset() { filter_.Reset(); }

 private:
  std::atomic<int> playout_ms_{0};
  StreamDelayFilter filter_;
};

}  // namespace KovraRTC
