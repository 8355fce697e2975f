#include "media/video_coding/video_sender.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {
namespace vcm {

int64_t VCMProcessTimer::TimeUntilProcess() const {
  const int64_t left = latest_ms_ + period_ms_ - clock_->TimeInMilliseconds();
  return left > 0 ? left : 0;
}

void VCMProcessTimer::Processed() { latest_ms_ = clock_->TimeInMilliseconds(); }

VideoSender::VideoSender(int32_t id, Clock* clock)
    : id_(id),
      clock_(clock),
      process_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      send_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      encoded_frame_callback_(new VCMEncodedFrameCallback()),
      next_frame_types_(1, kVideoFrameDelta),
      media_opt_(new media_optimization::MediaOptimization(id, clock)),
      codec_data_base_(new VCMCodecDataBase(id)),
      send_stats_timer_(1000, clock) {}

VideoSender::~VideoSender() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (debug_file_) std::fclose(debug_file_);
  debug_file_ = nullptr;
  encoder_ = nullptr;
  codec_data_base_.reset();
}

int32_t VideoSender::InitializeSender() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  codec_data_base_->ResetSender();
  encoder_ = nullptr;
  encoded_frame_callback_->SetTransportCallback(nullptr);
  media_opt_->SetEncodingData(kVideoCodecUnknown, 0, 0, 0, 0, 0, 0);
  media_opt_->Reset();
  return VCM_OK;
}

int32_t VideoSender::RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                       uint32_t max_payload_size) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (!send_codec) return VCM_PARAMETER_ERROR;
  encoded_frame_callback_->SetVideoFileCallback(video_file_callback_);
  const bool ok = codec_data_base_->SetSendCodec(send_codec, static_cast<int>(number_of_cores),
                                                 static_cast<int>(max_payload_size), encoded_frame_callback_.get());
  encoder_ = codec_data_base_->GetEncoder();
  if (!ok) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Failed to initialize encoder");
    return VCM_CODEC_ERROR;
  }
  if (max_video_bitrate_bps_ != 0) encoder_->SetMaxVideoBitrate(max_video_bitrate_bps_);
  if (fec_level_ >= 0) encoder_->SetSendFecLevel(static_cast<uint32_t>(fec_level_));

  int num_layers = 1;
  if (send_codec->codecType == kVideoCodecVP8) num_layers = send_codec->codecSpecific.VP8.numberOfTemporalLayers;

  media_opt_->EnableFrameDropper(false);
  frame_dropper_enabled_ = false;
  next_frame_types_.assign(std::max<int>(send_codec->numberOfSimulcastStreams, 1), kVideoFrameDelta);

  // The database may have derived the maximum and lowered the start rate.
  VideoCodec stored;
  codec_data_base_->SendCodec(&stored);
  // Frames per second: the content averaging and a step back to the native
  // frame rate both need the codec's real rate.
  media_opt_->SetEncodingData(stored.codecType, static_cast<int32_t>(stored.maxBitrate * 1000),
                              stored.maxFramerate, stored.startBitrate * 1000, stored.width, stored.height,
                              num_layers);
  media_opt_->SetMaxPayloadSize(static_cast<int32_t>(max_payload_size));
  return VCM_OK;
}

int32_t VideoSender::SendCodec(VideoCodec* current_send_codec) const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (!current_send_codec) return VCM_PARAMETER_ERROR;
  return codec_data_base_->SendCodec(current_send_codec) ? 0 : VCM_GENERAL_ERROR;
}

VideoCodecType VideoSender::SendCodec() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return codec_data_base_->SendCodec();
}

int32_t VideoSender::RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                             bool internal_source) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (!external_encoder) {
    bool was_send_codec = false;
    const bool ok = codec_data_base_->DeregisterExternalEncoder(payload_type, &was_send_codec);
    if (was_send_codec) encoder_ = nullptr;
    return ok ? 0 : -1;
  }
  codec_data_base_->RegisterExternalEncoder(external_encoder, payload_type, internal_source);
  return 0;
}

#define KOVRA_REQUIRE_ENCODER() \
  if (!encoder_) return VCM_UNINITIALIZED

int32_t VideoSender::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  return encoder_->CodecConfigParameters(buffer, size);
}

int32_t VideoSender::SetRates(uint32_t bit_rate_bps, uint32_t frame_rate) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetRates(bit_rate_bps, frame_rate);
}

int32_t VideoSender::SetFrameRateToEncoder(uint32_t frame_rate) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetFrameRateToEncoder(frame_rate);
}

int32_t VideoSender::SetMaxVideoBitrate(uint32_t bps) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  max_video_bitrate_bps_ = bps;
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetMaxVideoBitrate(bps);
}

int32_t VideoSender::SetSendFecLevel(uint32_t level) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  fec_level_ = static_cast<int32_t>(level);
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetSendFecLevel(level);
}

int32_t VideoSender::SetFecMode(int a, int b) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  fec_mode_a_ = a;
  fec_mode_b_ = b;
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetFecMode(a, b);
}

int32_t VideoSender::SetCodecApplicationMode(int mode) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  application_mode_ = mode;
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetCodecApplicationMode(mode);
}

int32_t VideoSender::SetCodecSEIInformation(const uint8_t* data, uint32_t length) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  return encoder_->SetCodecSEIInformation(data, length);
}

int32_t VideoSender::Set264spspps(const uint8_t* data, int length) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  return encoder_->Set264spspps(data, length);
}

int32_t VideoSender::Bitrate(unsigned int* bitrate) const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  if (!bitrate) return VCM_PARAMETER_ERROR;
  *bitrate = encoder_->BitRate();
  return 0;
}

int32_t VideoSender::FrameRate(unsigned int* framerate) const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  if (!framerate) return VCM_PARAMETER_ERROR;
  *framerate = encoder_->FrameRate();
  return 0;
}

int32_t VideoSender::SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, uint32_t rtt) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  const uint32_t target_rate = media_opt_->SetTargetRates(target_bitrate, loss_rate, rtt);
  KOVRA_REQUIRE_ENCODER();
  int32_t ret = encoder_->SetChannelParameters(loss_rate, static_cast<int>(rtt));
  if (ret < 0) return ret;
  ret = encoder_->SetRates(target_rate, media_opt_->InputFrameRate());
  return ret < 0 ? ret : 0;
}

int32_t VideoSender::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  encoded_frame_callback_->SetMediaOpt(media_opt_.get());
  encoded_frame_callback_->SetTransportCallback(transport);
  return 0;
}

int32_t VideoSender::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* send_stats) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  send_stats_callback_ = send_stats;
  return 0;
}

int32_t VideoSender::RegisterVideoQMCallback(VCMQMSettingsCallback* video_qmsettings) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return media_opt_->RegisterVideoQMCallback(video_qmsettings);
}

int32_t VideoSender::RegisterProtectionCallback(VCMProtectionCallback* protection) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return media_opt_->RegisterProtectionCallback(protection);
}

int32_t VideoSender::SetVideoProtection(int protection, bool enable) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  switch (protection) {
    case kProtectionNack:
    case kProtectionNackSender:
      media_opt_->EnableProtectionMethod(enable, media_optimization::kNack);
      return 0;
    case kProtectionFEC:
      media_opt_->EnableProtectionMethod(enable, media_optimization::kFec);
      return 0;
    case kProtectionNackFEC:
      media_opt_->EnableProtectionMethod(enable, media_optimization::kNackFec);
      return 0;
    case kProtectionPeriodicKeyFrames:
      return codec_data_base_->SetPeriodicKeyFrames(enable) ? 0 : -1;
    default:
      return 0;
  }
}

int32_t VideoSender::AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* metrics,
                                   const CodecSpecificInfo* info) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (!encoder_) return VCM_UNINITIALIZED;
  if (next_frame_types_[0] == kFrameEmpty) return VCM_OK;
  media_opt_->UpdateIncomingFrameRate();
  if (media_opt_->DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoCoding, id_ << 16, "Drop frame due to bitrate");
    return VCM_OK;
  }
  media_opt_->UpdateContentData(metrics);
  IncreaseDiagnosticCounter(2501);
  const int32_t ret = encoder_->Encode(frame, info, next_frame_types_);
  // Failed encodes only: a frame the encoder produced nothing for is none.
  if (ret < 0 && ret != VCM_ENCODER_NO_OUTPUT) ++encode_errors_;
  if (debug_file_ && PrintI420VideoFrame(frame, debug_file_) < 0) return -1;
  if (ret == VCM_ENCODER_NO_OUTPUT) return VCM_OK;
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Encode error: %d", ret);
    return ret;
  }
  for (auto& t : next_frame_types_) t = kVideoFrameDelta;
  return VCM_OK;
}

int32_t VideoSender::IntraFrameRequest(int stream_index) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size()) return -1;
  next_frame_types_[stream_index] = kVideoFrameKey;
  if (encoder_ && encoder_->InternalSource()) {
    if (encoder_->RequestFrame(next_frame_types_) == 0) next_frame_types_[stream_index] = kVideoFrameDelta;
  }
  return 0;
}

int32_t VideoSender::EnableFrameDropper(bool enable) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (g_tv_fec.load()) return 0;
  frame_dropper_enabled_ = enable;
  media_opt_->EnableFrameDropper(enable);
  return 0;
}

int32_t VideoSender::SentFrameCount(VCMFrameCount* frame_count) const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (!frame_count) return VCM_PARAMETER_ERROR;
  return media_opt_->SentFrameCount(frame_count);
}

int32_t VideoSender::SetSenderNackMode(int mode) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  switch (mode) {
    case kNackNone:
      media_opt_->EnableProtectionMethod(false, media_optimization::kNack);
      return 0;
    case kNackAll:
      media_opt_->EnableProtectionMethod(true, media_optimization::kNack);
      return 0;
    case kNackSelective:
      return VCM_NOT_IMPLEMENTED;
    default:
      return 0;
  }
}

int32_t VideoSender::SetSenderReferenceSelection(bool) { return VCM_NOT_IMPLEMENTED; }

int32_t VideoSender::SetSenderFEC(bool enable) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  media_opt_->EnableProtectionMethod(enable, media_optimization::kFec);
  return 0;
}

int32_t VideoSender::SetSenderKeyFramePeriod(int) { return VCM_NOT_IMPLEMENTED; }

int32_t VideoSender::StartDebugRecording(const char* path) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  // The path may come from outside: only files inside the data directory.
  const int fd = path ? OpenConfinedAudioFile(path, true) : -1;
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return -1;
  }
  if (debug_file_) std::fclose(debug_file_);
  debug_file_ = file;
  return 0;
}

int32_t VideoSender::StopDebugRecording() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (debug_file_) std::fclose(debug_file_);
  debug_file_ = nullptr;
  return 0;
}

void VideoSender::EnableAutoMuting() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  VideoCodec codec;
  if (!codec_data_base_->SendCodec(&codec)) return;
  int threshold_bps;
  if (codec.numberOfSimulcastStreams == 0)
    threshold_bps = static_cast<int>(codec.minBitrate * 1000);
  else
    threshold_bps = static_cast<int>(codec.simulcastStreams[0].minBitrate * 1000);
  const int window_bps = std::max(threshold_bps / 10, 10000);
  media_opt_->EnableAutoMuting(threshold_bps, window_bps);
}

void VideoSender::DisableAutoMuting() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  media_opt_->DisableAutoMuting();
}

bool VideoSender::VideoMuted() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return media_opt_->IsVideoSuspended();
}

// These three take the send lock: a registration on another thread may
// delete the encoder they reach.
void VideoSender::SetListener(VideoQualityListener* listener) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->SetListener(listener);
}

void VideoSender::StartVideoFile(const char* path) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->StartVideoFile(path);
}

void VideoSender::StopVideoFile() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->StopVideoFile();
}

void VideoSender::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  video_file_callback_ = callback;
  encoded_frame_callback_->SetVideoFileCallback(callback);
}

void VideoSender::RegisterBcManager(uint32_t uid, BcManager* manager) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->RegisterBcManager(uid, manager);
}

void VideoSender::DeRegisterBcManager() {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->DeRegisterBcManager();
}

void VideoSender::DeRegisterBcManager(uint32_t uid) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->DeRegisterBcManager(uid);
}

void VideoSender::ForceQuickEncKeyFrame(bool enable) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  if (encoder_) encoder_->ForceQuickEncKeyFrame(enable);
}

int32_t VideoSender::GetEncoderStatistics(EncoderStats* stats) {
  CriticalSectionScoped cs(send_crit_sect_.get());
  KOVRA_REQUIRE_ENCODER();
  if (!stats) return -1;
  stats->encodeErrors = encode_errors_;
  encode_errors_ = 0;
  return encoder_->GetEncoderStatistics(stats);
}

int32_t VideoSender::TimeUntilNextProcess() {
  return static_cast<int32_t>(send_stats_timer_.TimeUntilProcess());
}

int32_t VideoSender::Process() {
  if (send_stats_timer_.TimeUntilProcess() == 0) send_stats_timer_.Processed();
  return 0;
}

bool VideoSender::FrameDropperEnabled() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return frame_dropper_enabled_ && media_opt_->frame_dropper_enabled();
}

std::vector<FrameType> VideoSender::NextFrameTypes() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return next_frame_types_;
}

uint32_t VideoSender::MediaOptTargetBitrate() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return media_opt_->target_video_bitrate();
}

int VideoSender::EncoderBuilds() const {
  CriticalSectionScoped cs(send_crit_sect_.get());
  return codec_data_base_->encoder_builds();
}

}  // namespace vcm
}  // namespace KovraRTC
