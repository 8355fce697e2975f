#include "media/audio_coding/jitter_buffer/playout/comfort_noise.h"

#include <limits>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"

namespace KovraRTC {

int ComfortNoise::UpdateParameters(Packet* packet) {
  if (packet == nullptr) return kUnknownPayloadType;
  AudioDecoder* cng_decoder = decoder_database_->GetDecoder(packet->header.payloadType);
  if (cng_decoder == nullptr) {
    delete packet;
    return kUnknownPayloadType;
  }
  decoder_database_->SetActiveCngDecoder(packet->header.payloadType);
  CNG_dec_inst* cng_inst = static_cast<CNG_dec_inst*>(cng_decoder->state());
  int ret = -1;
  if (cng_inst != nullptr && packet->payload != nullptr && packet->payload_length >= 0 &&
      packet->payload_length <= std::numeric_limits<int16_t>::max()) {
    ret = KovraRtcCng_UpdateSid(cng_inst, packet->payload,
                                static_cast<int16_t>(packet->payload_length));
  }
  delete packet;
  if (ret < 0) {
    internal_error_code_ = cng_inst != nullptr ? KovraRtcCng_GetErrorCodeDec(cng_inst) : -1;
    return kInternalError;
  }
  return kOK;
}

}  // namespace KovraRTC
