#include "media/audio_coding/acm2/acm_pcm16b.h"

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/codecs/pcm16b/pcm16b.h"

namespace KovraRTC {
namespace acm2 {

ACMPCM16B::ACMPCM16B(int16_t codec_id) {
  codec_id_ = codec_id;
  sampling_freq_hz_ = ACMCodecDB::CodecFreq(codec_id);
}

ACMPCM16B::~ACMPCM16B() {}

int16_t ACMPCM16B::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  const int samples = frame_len_smpl_ * num_channels_;
  // Two bytes per sample must fit a payload; a longer frame is refused
  // rather than cut.
  if (samples * 2 > kMaxPayloadBytes) return -1;
  *bitstream_len_byte = KovraRtcPcm16b_Encode(&in_audio_[in_audio_ix_read_],
                                              static_cast<int16_t>(samples), bitstream);
  if (*bitstream_len_byte < 0) return -1;
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + samples);
  return *bitstream_len_byte;
}

int16_t ACMPCM16B::InternalInitEncoder(KovraRtcACMCodecParams*) { return 0; }

void ACMPCM16B::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace KovraRTC
