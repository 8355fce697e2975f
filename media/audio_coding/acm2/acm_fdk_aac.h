// Send wrapper of the "HEAAC" rows (32 kHz mono, 48 kHz stereo, 1920-sample
// frames). The encoder codes AAC-LC only, so each 2048-sample block per
// channel goes out as two LC frames in one payload, at the cadence the
// HE-AAC frames would have.
#pragma once

#include <memory>

#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_file/audio_file_pcm_buffer.h"

struct FDKAACEncInst;

namespace KovraRTC {
namespace acm2 {

class ACMFDKAAC : public ACMGenericCodec {
 public:
  explicit ACMFDKAAC(int16_t codec_id);
  ~ACMFDKAAC() override;

  void ClearCodecInternalBuffer() override;
  int FifoSamples() const { return fifo_ ? fifo_->held() : 0; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;

 private:
  FDKAACEncInst* encoder_inst_ptr_;
  int32_t bit_rate_;
  int32_t sampling_rate_;
  int16_t channels_;
  std::unique_ptr<AudioFilePCMBuffer> fifo_;
  std::unique_ptr<int16_t[]> work_;
};

}  // namespace acm2
}  // namespace KovraRTC
