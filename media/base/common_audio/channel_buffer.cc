#include "media/base/common_audio/channel_buffer.h"

#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

IFChannelBuffer::IFChannelBuffer(size_t num_frames, size_t num_channels,
                                 size_t num_bands)
    : ivalid_(true),
      ibuf_(num_frames, num_channels, num_bands),
      fvalid_(true),
      fbuf_(num_frames, num_channels, num_bands) {}

ChannelBuffer<int16_t>* IFChannelBuffer::ibuf() {
  RefreshI();
  fvalid_ = false;
  return &ibuf_;
}

ChannelBuffer<float>* IFChannelBuffer::fbuf() {
  RefreshF();
  ivalid_ = false;
  return &fbuf_;
}

const ChannelBuffer<int16_t>* IFChannelBuffer::ibuf_const() const {
  RefreshI();
  return &ibuf_;
}

const ChannelBuffer<float>* IFChannelBuffer::fbuf_const() const {
  RefreshF();
  return &fbuf_;
}

void IFChannelBuffer::RefreshF() const {
  if (fvalid_) return;
  const int16_t* const* int_channels = ibuf_.channels();
  float* const* float_channels = fbuf_.channels();
  for (size_t ch = 0; ch < ibuf_.num_channels(); ++ch) {
    for (size_t i = 0; i < ibuf_.num_frames(); ++i)
      float_channels[ch][i] = int_channels[ch][i];
  }
  fvalid_ = true;
}

void IFChannelBuffer::RefreshI() const {
  if (ivalid_) return;
  const float* const* float_channels = fbuf_.channels();
  int16_t* const* int_channels = ibuf_.channels();
  for (size_t ch = 0; ch < fbuf_.num_channels(); ++ch)
    FloatS16ToS16(float_channels[ch], fbuf_.num_frames(), int_channels[ch]);
  ivalid_ = true;
}

}  // namespace KovraRTC
