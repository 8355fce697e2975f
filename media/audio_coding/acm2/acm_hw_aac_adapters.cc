#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"

#include <atomic>
#include "media/base/system/trace/trace.h"
#include <cstring>

#include "media/codecs/fdk_aac_interface.h"

namespace KovraRTC {
namespace acm2 {

namespace {
std::atomic<bool> g_platform_available{true};
}  // namespace

void ACMHwAACSetPlatformAvailable(bool available) { g_platform_available = available; }
bool ACMHwAACPlatformAvailable() { return g_platform_available; }

ACMHwAACEncoderMac::ACMHwAACEncoderMac()
    : buffered_(0), sample_rate_(0), bit_rate_(0), converter_(nullptr), max_packet_size_(0) {}

ACMHwAACEncoderMac::~ACMHwAACEncoderMac() { HwAACDestructEncoder(); }

int ACMHwAACEncoderMac::HwAACCreateEncoder(int sample_rate, int bit_rate) {
  sample_rate_ = sample_rate;
  bit_rate_ = bit_rate;
  if (!g_platform_available || KovraRtcFDKAAC_CreateEncoder(&converter_, bit_rate) < 0 ||
      KovraRtcFDKAAC_EncoderInitEx(converter_, 2, sample_rate, 1, 0, 0) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "setup converter failed: %d", -1);
    if (converter_ != nullptr) KovraRtcFDKAAC_FreeEncoder(converter_);
    converter_ = nullptr;
    return -1;
  }
  max_packet_size_ = kMaxOutputPacket;
  buffered_ = 0;
  return 0;
}

int16_t ACMHwAACEncoderMac::HwAACInitEncoder() {
  buffered_ = 0;
  return 0;
}

int16_t ACMHwAACEncoderMac::HwAACEncode(int16_t* samples, int16_t count, void* out) {
  if (converter_ == nullptr || samples == nullptr || out == nullptr) return -1;
  if (count < 0 || count > kInputCapacity) return -1;
  if (buffered_ + count > kInputCapacity) buffered_ = 0;
  std::memcpy(input_ + buffered_, samples, count * sizeof(int16_t));
  buffered_ = static_cast<int16_t>(buffered_ + count);
  // The converter pulls one packet's worth of frames; with fewer buffered it
  // gets "no data yet" and answers nothing.
  if (buffered_ < kFramesPerPacket) return 0;
  int16_t n = KovraRtcFDKAAC_Encode(converter_, input_, kFramesPerPacket,
                                    static_cast<int16_t>(max_packet_size_), output_);
  if (n < 0) return 0;
  // The converter took the frames whether or not a packet came out (while
  // it primes, none does); handing them out again would repeat audio.
  std::memmove(input_, input_ + kFramesPerPacket,
               (buffered_ - kFramesPerPacket) * sizeof(int16_t));
  buffered_ = static_cast<int16_t>(buffered_ - kFramesPerPacket);
  if (n > 0) std::memcpy(out, output_, n);
  return n;
}

int ACMHwAACEncoderMac::HwAACDestructEncoder() {
  if (converter_ != nullptr) KovraRtcFDKAAC_FreeEncoder(converter_);
  converter_ = nullptr;
  return 0;
}

ACMHwAACDecoderMac::ACMHwAACDecoderMac() : sample_rate_(0), converter_(nullptr) {}

ACMHwAACDecoderMac::~ACMHwAACDecoderMac() { HwAACFreeDecoder(); }

int ACMHwAACDecoderMac::HwAACCreateDecoder(int sample_rate) {
  sample_rate_ = sample_rate;
  if (!g_platform_available || KovraRtcFDKAAC_CreateDecoder(&converter_, 0) < 0 ||
      KovraRtcFDKAAC_DecoderConfigRaw(converter_, sample_rate, 1) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "setup decode converter failed: %d", -1);
    if (converter_ != nullptr) KovraRtcFDKAAC_FreeDecoder(converter_);
    converter_ = nullptr;
    return -1;
  }
  return 1;
}

int ACMHwAACDecoderMac::HwAACDecoderInit() {
  if (converter_ == nullptr) return -1;
  return KovraRtcFDKAAC_DecoderInit(converter_, 1) < 0 ? -1 : 0;
}

int ACMHwAACDecoderMac::HwAACFreeDecoder() {
  if (converter_ != nullptr) KovraRtcFDKAAC_FreeDecoder(converter_);
  converter_ = nullptr;
  return 0;
}

int16_t ACMHwAACDecoderMac::HwAACDecode(const int16_t* payload, int16_t length_bytes,
                                        int16_t* out, int16_t* /*speech_type*/) {
  if (converter_ == nullptr || payload == nullptr || out == nullptr) return -1;
  if (length_bytes <= 0 || length_bytes > kMaxPayloadBytes) return -1;
  uint8_t input[kMaxPayloadBytes];
  std::memcpy(input, payload, length_bytes);
  int16_t decoded[2048 * 2];
  int16_t type = 0;
  int16_t n = KovraRtcFDKAAC_Decode(converter_, input, length_bytes, decoded, &type);
  if (n <= 0) return 0;
  // The output buffer holds 2048 bytes: 1024 mono samples.
  if (n > kOutputBytes / 2) n = kOutputBytes / 2;
  std::memcpy(out, decoded, n * sizeof(int16_t));
  return n;
}

}  // namespace acm2
}  // namespace KovraRTC
