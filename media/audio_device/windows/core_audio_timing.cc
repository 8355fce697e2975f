/*
 * Translates between Windows wave formats and the audio converter's format, and works out stream
 * delays in milliseconds. ConverterFormatOfWave checks a format a device gives, and
 * WaveOfConverterFormat builds one for the opposite direction. The delay functions keep no state:
 * the caller passes the frame counts, and PerformanceCounter100ns gives the clock reading that
 * CaptureDelayMs compares with a packet's time.
 */
#include "media/audio_device/windows/core_audio_timing.h"

#include <ks.h>
#include <ksmedia.h>

#include <cmath>
#include <cstring>

namespace KovraRTC {

namespace {

// The two sub-formats by value: mingw's headers declare them without
// defining them unless a unit initialises every GUID.
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

}  // namespace

bool ConverterFormatOfWave(const WAVEFORMATEX* wave, ConverterFormat* format) {
  if (wave == nullptr || wave->nChannels == 0 || wave->nSamplesPerSec == 0) return false;
  WORD tag = wave->wFormatTag;
  WORD bits = wave->wBitsPerSample;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize counts the bytes after WAVEFORMATEX, so it must cover the extensible tail before
    // SubFormat is read through the cast.
    if (wave->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
    if (IsEqualGUID(ext->SubFormat, kSubtypePcm)) {
      tag = WAVE_FORMAT_PCM;
    } else if (IsEqualGUID(ext->SubFormat, kSubtypeFloat)) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      return false;
    }
    // Samples held in a wider container are not what the converter reads.
    if (ext->Samples.wValidBitsPerSample != 0 && ext->Samples.wValidBitsPerSample != bits) return false;
  }
  // Only tightly packed frames pass: two 16-bit channels need 2 * 16 / 8 = 4 bytes.
  if (wave->nBlockAlign != wave->nChannels * bits / 8) return false;
  if (tag == WAVE_FORMAT_PCM && bits == 16) {
    format->is_float = false;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
    format->is_float = true;
  } else {
    return false;
  }
  format->sample_rate = wave->nSamplesPerSec;
  format->channels = wave->nChannels;
  return true;
}

void WaveOfConverterFormat(const ConverterFormat& format, WAVEFORMATEXTENSIBLE* wave) {
  std::memset(wave, 0, sizeof(*wave));
  const WORD bits = format.is_float ? 32 : 16;
  wave->Format.nChannels = static_cast<WORD>(format.channels);
  wave->Format.nSamplesPerSec = format.sample_rate;
  wave->Format.wBitsPerSample = bits;
  wave->Format.nBlockAlign = static_cast<WORD>(format.channels * bits / 8);
  wave->Format.nAvgBytesPerSec = format.sample_rate * wave->Format.nBlockAlign;
  if (format.channels <= 2) {
    wave->Format.wFormatTag = format.is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    return;
  }
  wave->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave->Samples.wValidBitsPerSample = bits;
  wave->SubFormat = format.is_float ? kSubtypeFloat : kSubtypePcm;
}

int RenderDelayMs(uint32_t queued_frames, uint32_t sample_rate, int64_t stream_latency_100ns) {
  if (sample_rate == 0) return 0;
  // 480 frames at 48000 Hz are 10 ms, and a latency of 50000 units adds 5, giving 15; a negative
  // latency counts as none.
  const double ms = queued_frames * 1000.0 / sample_rate + (stream_latency_100ns > 0 ? stream_latency_100ns / 1e4 : 0.0);
  return static_cast<int>(std::lround(ms));
}

int CaptureDelayMs(uint64_t now_100ns, uint64_t packet_time_100ns, uint32_t packet_frames,
                   uint32_t pending_frames, uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  // Without a packet time, only what waits here.
  double ms = (static_cast<double>(pending_frames) - packet_frames) * 1000.0 / sample_rate;
  // The age of the oldest undelivered frame: with 720 pending, a packet of 480 at 48000 Hz and 12
  // ms since it began, 5 + 12 = 17 ms. A clock behind the packet time would wrap the unsigned
  // difference, so it takes the other branch, which gives 720 frames, 15 ms.
  if (packet_time_100ns != 0 && now_100ns >= packet_time_100ns) {
    ms += (now_100ns - packet_time_100ns) / 1e4;
  } else {
    ms += packet_frames * 1000.0 / sample_rate;
  }
  return ms > 0 ? static_cast<int>(std::lround(ms)) : 0;
}

uint64_t PerformanceCounter100ns() {
  LARGE_INTEGER frequency, counter;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter) || frequency.QuadPart == 0)
    return 0;
  const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
  const uint64_t c = static_cast<uint64_t>(counter.QuadPart);
  // Whole seconds and remainder are scaled apart, because c * 10000000 would overflow 64 bits
  // after long uptime. With f = 3000000 and c = 7000000 this is 20000000 + 3333333.
  return c / f * 10000000ULL + c % f * 10000000ULL / f;
}

}  // namespace KovraRTC
