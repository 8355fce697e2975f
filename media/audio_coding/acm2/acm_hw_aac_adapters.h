// Platform AAC-LC encoder and decoder adapters behind a neutral interface.
// The platform converter is stood in for by FFmpeg's AAC codec with the
// converter's behaviour: input is pulled 1024 frames per packet, the first
// packet needs the converter to prime (that call answers 0 bytes), payloads
// are raw AAC frames. SetPlatformAvailable(false) makes creation fail as on
// a machine without the converter, so that callers fall back.
#pragma once

#include <cstdint>

struct FDKAACEncInst;
struct FDKAACDecInst;

namespace KovraRTC {
namespace acm2 {

class ACMHwAACEncoder {
 public:
  virtual ~ACMHwAACEncoder() {}
  virtual int HwAACCreateEncoder(int sample_rate, int bit_rate) = 0;
  virtual int16_t HwAACInitEncoder() = 0;
  virtual int16_t HwAACEncode(int16_t* samples, int16_t count, void* out) = 0;
  virtual int HwAACDestructEncoder() = 0;
  virtual int HwGetOSVersion() { return -1; }
};

class ACMHwAACDecoder {
 public:
  virtual ~ACMHwAACDecoder() {}
  virtual int HwAACCreateDecoder(int sample_rate) = 0;
  virtual int HwAACDecoderInit() = 0;
  virtual int HwAACFreeDecoder() = 0;
  virtual int16_t HwAACDecode(const int16_t* payload, int16_t length_bytes, int16_t* out,
                              int16_t* speech_type) = 0;
  virtual bool HwAACDecoderSupported() { return true; }
  virtual int HwGetOSVersion() { return -1; }
};

// Whether the platform converter can be created (true by default).
void ACMHwAACSetPlatformAvailable(bool available);
bool ACMHwAACPlatformAvailable();

class ACMHwAACEncoderMac : public ACMHwAACEncoder {
 public:
  enum { kInputCapacity = 4096, kFramesPerPacket = 1024, kMaxOutputPacket = 1536 };
  ACMHwAACEncoderMac();
  ~ACMHwAACEncoderMac() override;
  int HwAACCreateEncoder(int sample_rate, int bit_rate) override;
  int16_t HwAACInitEncoder() override;
  // count above 4096 is refused (-1); a backlog above 4096 is dropped.
  int16_t HwAACEncode(int16_t* samples, int16_t count, void* out) override;
  int HwAACDestructEncoder() override;

 private:
  int16_t input_[kInputCapacity];
  int16_t buffered_;
  int sample_rate_;
  int bit_rate_;
  FDKAACEncInst* converter_;
  uint8_t output_[kMaxOutputPacket];
  uint32_t max_packet_size_;
};

class ACMHwAACDecoderMac : public ACMHwAACDecoder {
 public:
  enum { kMaxPayloadBytes = 1024, kOutputBytes = 2048 };
  ACMHwAACDecoderMac();
  ~ACMHwAACDecoderMac() override;
  int HwAACCreateDecoder(int sample_rate) override;
  int HwAACDecoderInit() override;
  int HwAACFreeDecoder() override;
  // A payload above 1024 bytes is refused (-1); a converter error gives 0.
  int16_t HwAACDecode(const int16_t* payload, int16_t length_bytes, int16_t* out,
                      int16_t* speech_type) override;

 private:
  int sample_rate_;
  FDKAACDecInst* converter_;
};

}  // namespace acm2
}  // namespace KovraRTC
