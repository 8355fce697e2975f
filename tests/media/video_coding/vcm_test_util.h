// Helpers of the video coding tests: frames, codec settings and an encoder
// factory that hands out fake encoders.
#pragma once

#include <atomic>
#include <cstring>

#include "media/video_coding/codec_database.h"
#include "media/video_processing/i420_video_frame.h"
#include "tests/fakes/fake_video_encoder.h"

namespace vcm_test {

inline void MakeFrame(KovraRTC::I420VideoFrame* frame, int width, int height, uint32_t timestamp,
                      int64_t render_ms = 0) {
  const int half = (width + 1) / 2;
  frame->CreateEmptyFrame(width, height, width, half, half);
  std::memset(frame->buffer(KovraRTC::kYPlane), static_cast<int>(timestamp & 0xff),
              static_cast<size_t>(width) * height);
  frame->set_timestamp(timestamp);
  frame->set_render_time_ms(render_ms);
}

inline KovraRTC::VideoCodec Vp8Codec(uint16_t width = 640, uint16_t height = 360) {
  KovraRTC::VideoCodec codec;
  KovraRTC::VCMCodecDataBase::Codec(0, &codec);
  codec.width = width;
  codec.height = height;
  return codec;
}

// The last encoder the factory made (owned by the coding module).
inline std::atomic<kovra::fakes::FakeVideoEncoder*>& LastFactoryEncoder() {
  static std::atomic<kovra::fakes::FakeVideoEncoder*> last{nullptr};
  return last;
}

inline KovraRTC::VideoEncoder* FakeFactory(KovraRTC::VideoCodecType, bool) {
  auto* encoder = new kovra::fakes::FakeVideoEncoder();
  LastFactoryEncoder() = encoder;
  return encoder;
}

// Installs the fake factory for one test.
class ScopedFakeFactory {
 public:
  ScopedFakeFactory() { KovraRTC::SetVideoEncoderFactory(&FakeFactory); }
  ~ScopedFakeFactory() {
    KovraRTC::SetVideoEncoderFactory(nullptr);
    LastFactoryEncoder() = nullptr;
  }
};

}  // namespace vcm_test
