#include "media/video_coding/generic_encoder.h"

#include <algorithm>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/video_coding/media_optimization.h"
#include "media/video_coding/video_coding_globals.h"

namespace KovraRTC {

namespace {
bool IsMosaicServer() { return kovra::profile::GetAudioEngineBooleanValue("isMosaicServer", false); }
}  // namespace

// ---- VCMEncodedFrameCallback ----

VCMEncodedFrameCallback::VCMEncodedFrameCallback() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
VCMEncodedFrameCallback::~VCMEncodedFrameCallback() = default;

int32_t VCMEncodedFrameCallback::SetTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped cs(lock_.get());
  send_callback_ = transport;
  return 0;
}

int32_t VCMEncodedFrameCallback::EncodeSEI(uint8_t** data, int* length) {
  CriticalSectionScoped cs(lock_.get());
  if (send_callback_) send_callback_->onEncodeVideoSEI(data, length);
  return 0;
}

int32_t VCMEncodedFrameCallback::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                         const RTPFragmentationHeader* fragmentation, uint32_t frame_number,
                                         int stream_index) {
  CriticalSectionScoped cs(lock_.get());
  const FrameType frame_type = ConvertFrameType(image.frameType);
  if (stream_index == 0 && video_file_callback_)
    video_file_callback_->OnEncodedFrame(image.timeStamp, payload_type_, image.buffer, image.length);
  if (!send_callback_) return VCM_UNINITIALIZED;

  RTPVideoHeader header;
  std::memset(&header, 0, sizeof(header));
  RTPVideoHeader* header_ptr = nullptr;
  if (info) {
    if (info->codecType == kVideoCodecVP8) {
      const CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;
      header.codec = kRtpVideoVp8;
      header.codecHeader.VP8.pictureId = vp8.pictureId;
      header.codecHeader.VP8.nonReference = vp8.nonReference;
      header.codecHeader.VP8.temporalIdx = vp8.temporalIdx;
      header.codecHeader.VP8.layerSync = vp8.layerSync;
      header.codecHeader.VP8.tl0PicIdx = static_cast<int16_t>(vp8.tl0PicIdx);
      header.codecHeader.VP8.keyIdx = vp8.keyIdx;
      header.simulcastIdx = vp8.simulcastIdx;
      header_ptr = &header;
    } else if (info->codecType == kVideoCodecGeneric) {
      header.codec = kRtpVideoGeneric;
      header.simulcastIdx = info->codecSpecific.generic.simulcastIdx;
      header_ptr = &header;
    }
  }
  if (payload_type_ == 100 && header_ptr) {
    const uint32_t w = image.encodedWidth;
    const uint32_t h = image.encodedHeight;
    header.codecHeader.VP8.sizeCode = static_cast<uint8_t>(((w >> 4) + ((w >> 5) & 127) + (h >> 4)) % 256);
  }
  RTPFragmentationHeader empty;
  const int32_t sent =
      send_callback_->SendData(frame_type, payload_type_, image.timeStamp, image.captureTimeMs, image.buffer,
                               image.length, fragmentation ? *fragmentation : empty, header_ptr,
                               frame_number, stream_index);
  if (sent < 0) return sent;
  if (stream_index != 0) return 0;
  encoded_bytes_ = image.length;
  if (media_opt_) {
    media_opt_->UpdateWithEncodedData(static_cast<int>(image.length), image.timeStamp, image.psnr, frame_type);
    if (internal_source_) return media_opt_->DropFrame() ? 1 : 0;
  }
  return 0;
}

// ---- VCMGenericEncoder ----

int BroadcastDefaultTargetKbps(uint32_t max_video_kbps, uint32_t pixels) {
  const uint32_t m = max_video_kbps == 0 ? 750 : max_video_kbps;
  uint32_t base;
  if (m <= 600)
    base = 200;
  else if (m < 1000)
    base = 350;
  else
    base = m / 2;
  if (pixels <= 57600) return static_cast<int>(std::min<uint32_t>(base, 400));
  if (pixels <= 307200) return static_cast<int>(std::min<uint32_t>(base, 600));
  return static_cast<int>(base);
}

VCMGenericEncoder::VCMGenericEncoder(VideoEncoder* encoder, bool internal_source, bool owns_encoder)
    : encoder_(encoder), owns_encoder_(owns_encoder), internal_source_(internal_source) {}

VCMGenericEncoder::~VCMGenericEncoder() {
  if (owns_encoder_) delete encoder_;
}

int32_t VCMGenericEncoder::Release() {
  bit_rate_ = 0;
  frame_rate_ = 0;
  vcm_encoded_frame_callback_ = nullptr;
  return encoder_->Release();
}

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                      uint32_t max_payload_size) {
  bit_rate_ = settings->startBitrate * 1000;
  frame_rate_ = settings->maxFramerate;
  codec_type_ = settings->codecType;
  width_ = settings->width;
  height_ = settings->height;
  if (vcm_encoded_frame_callback_) vcm_encoded_frame_callback_->SetCodecType(codec_type_);
  return encoder_->InitEncode(settings, number_of_cores, max_payload_size);
}

void VCMGenericEncoder::BroadcastStep() {
  VCMBroadcastBandwidth* manager = BroadcastBandwidthManager();
  int rtt = 0, loss = 0;
  const uint32_t pixels = static_cast<uint32_t>(width_) * height_;
  manager->UpdateBweForBroadcast(pixels, &rtt, &loss);
  int target = manager->GetTargetSendRate();
  if (target <= 0) {
    target = BroadcastDefaultTargetKbps(max_video_kbps_, pixels);
    manager->SetTargetSendRate(target);
  }
  encoder_->SetMaxVideoBitrate(max_video_kbps_, static_cast<uint32_t>(target));
  manager->GetRttAndLoss(&rtt, &loss);
  max_rtt_ms_ = std::max(max_rtt_ms_, rtt);
  max_loss_ = std::max(max_loss_, loss);
}

int32_t VCMGenericEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                                  const std::vector<FrameType>& frame_types) {
  const std::vector<VideoFrameType> video_frame_types = ConvertFrameTypes(frame_types);
  if (!g_tv_fec.load() && gApplicationMode.load() == 1 && !IsMosaicServer()) BroadcastStep();
  return encoder_->Encode(frame, info, &video_frame_types);
}

int32_t VCMGenericEncoder::SetChannelParameters(int32_t packet_loss, int rtt) {
  return encoder_->SetChannelParameters(static_cast<uint32_t>(packet_loss), rtt);
}

int32_t VCMGenericEncoder::SetRates(uint32_t new_bit_rate_bps, uint32_t frame_rate) {
  const uint32_t kbps = (new_bit_rate_bps + 500) / 1000;
  const int32_t ret = encoder_->SetRates(kbps, frame_rate);
  if (ret < 0) return ret;
  bit_rate_ = new_bit_rate_bps;
  frame_rate_ = frame_rate;
  return 0;
}

int32_t VCMGenericEncoder::SetMaxVideoBitrate(uint32_t bps) {
  const uint32_t kbps = bps / 1000;
  BroadcastBandwidthManager()->SetMaxBandwidthSend(kbps);
  max_video_kbps_ = kbps;
  return encoder_->SetMaxVideoBitrate(kbps, IsMosaicServer() ? kbps : 0);
}

int32_t VCMGenericEncoder::SetFrameRateToEncoder(uint32_t frame_rate) { return encoder_->SetFrameRateToEncoder(frame_rate); }
int32_t VCMGenericEncoder::SetSendFecLevel(uint32_t level) { return encoder_->SetSendFecLevel(level); }
int32_t VCMGenericEncoder::SetFecMode(int a, int b) { return encoder_->SetFecMode(a, b); }
int32_t VCMGenericEncoder::SetCodecApplicationMode(int mode) { return encoder_->SetCodecApplicationMode(mode); }
int32_t VCMGenericEncoder::SetCodecSEIInformation(const uint8_t* data, uint32_t length) {
  return encoder_->SetCodecSEIInformation(data, length);
}
int32_t VCMGenericEncoder::Set264spspps(const uint8_t* data, int length) { return encoder_->Set264spspps(data, length); }
int32_t VCMGenericEncoder::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  return encoder_->CodecConfigParameters(buffer, size);
}
int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable) { return encoder_->SetPeriodicKeyFrames(enable); }
void VCMGenericEncoder::SetListener(VideoQualityListener* listener) { encoder_->SetListener(listener); }
void VCMGenericEncoder::StartVideoFile(const char* path) { encoder_->StartVideoFile(path); }
void VCMGenericEncoder::StopVideoFile() { encoder_->StopVideoFile(); }
void VCMGenericEncoder::RegisterBcManager(uint32_t uid, BcManager* manager) { encoder_->RegisterBcManager(uid, manager); }
void VCMGenericEncoder::DeRegisterBcManager() { encoder_->DeRegisterBcManager(); }
void VCMGenericEncoder::DeRegisterBcManager(uint32_t uid) { encoder_->DeRegisterBcManager(uid); }
void VCMGenericEncoder::ForceQuickEncKeyFrame(bool enable) { encoder_->ForceQuickEncKeyFrame(enable); }

int32_t VCMGenericEncoder::RequestFrame(const std::vector<FrameType>& frame_types) {
  I420VideoFrame image;
  const std::vector<VideoFrameType> video_frame_types = ConvertFrameTypes(frame_types);
  return encoder_->Encode(image, nullptr, &video_frame_types);
}

int32_t VCMGenericEncoder::RegisterEncodeCallback(VCMEncodedFrameCallback* callback) {
  vcm_encoded_frame_callback_ = callback;
  callback->SetCodecType(codec_type_);
  callback->SetInternalSource(internal_source_);
  return encoder_->RegisterEncodeCompleteCallback(callback);
}

int32_t VCMGenericEncoder::GetEncoderStatistics(EncoderStats* stats) {
  const int32_t ret = encoder_->GetEncoderStatistics(stats);
  if (!g_tv_fec.load() && gApplicationMode.load() == 1) {
    stats->maxRttMs = static_cast<uint32_t>(max_rtt_ms_);
    stats->maxLoss = static_cast<uint32_t>(max_loss_);
    max_rtt_ms_ = 0;
    max_loss_ = 0;
  }
  return ret;
}

}  // namespace KovraRTC
