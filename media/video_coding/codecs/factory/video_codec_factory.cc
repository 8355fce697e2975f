/*
 * Picks the concrete VP8 or H.264 encoder or decoder for a codec type and puts the two picking
 * functions into the codec database as plain function pointers. After that the database reaches
 * the codecs through them, and no state is kept here.
 */
#include "media/video_coding/codecs/factory/video_codec_factory.h"

#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"

namespace KovraRTC {

VideoEncoder* CreateVideoEncoder(VideoCodecType type, bool hardware_h264) {
  switch (type) {
    case kVideoCodecVP8:
      return VP8Encoder::Create();
    case kVideoCodecH264:
      return CreateH264Encoder(hardware_h264);
    default:
      return nullptr;
  }
}

VideoDecoder* CreateVideoDecoder(VideoCodecType type, bool hardware_h264) {
  switch (type) {
    case kVideoCodecVP8:
      return VP8Decoder::Create();
    case kVideoCodecH264:
      return CreateH264Decoder(hardware_h264);
    default:
      return nullptr;
  }
}

void InstallVideoCodecFactories() {
  SetVideoEncoderFactory(&CreateVideoEncoder);
  SetVideoDecoderFactory(&CreateVideoDecoder);
}

void InstallVideoCodecFactoriesIfAbsent() {
  SetVideoEncoderFactoryIfAbsent(&CreateVideoEncoder);
  SetVideoDecoderFactoryIfAbsent(&CreateVideoDecoder);
}

// Clears both slots whatever they hold, so a factory that InstallVideoCodecFactoriesIfAbsent left
// in place goes as well.
void UninstallVideoCodecFactories() {
  SetVideoEncoderFactory(nullptr);
  SetVideoDecoderFactory(nullptr);
}

}  // namespace KovraRTC
