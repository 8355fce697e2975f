/*
 * Sends every input frame to a main hardware encoder and, while dual streaming is on, a
 * thinned-out, smaller copy to a second, low-rate encoder. InitEncode has to run first, because it
 * stores the settings from which the low encoder is set up, both then and again when Encode sees
 * dual streaming switch on. Both encoders report to the same callback, while the rate and FEC
 * setters reach the main one only. The decoder class forwards its calls to one session decoder,
 * and the two factory functions at the end choose between hardware and software codecs.
 */
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"

#include <libyuv/scale.h>

#include <cmath>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/video_coding/codecs/h264/av_encoder.h"
#include "media/video_coding/codecs/h264/avc_decoder.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

namespace {

namespace vt = video_toolbox;

// Two results in one: the first failure, not their sum (-1 and -7 must not
// read as -8).
int32_t FirstFailure(int32_t a, int32_t b) { return a != 0 ? a : b; }

// The support probe never encodes a frame, so its session needs an output function but has nothing
// to report.
void NoOutput(void*, void*, vt::Status, uint32_t, vt::SampleBuffer*) {}

}  // namespace

H264HardwareEncoder::H264HardwareEncoder()
    : main_(new H264VideoToolboxEncoder(0)), low_(new H264VideoToolboxEncoder(1)) {
  // Zeroed settings give Encode defined values to read even before InitEncode has filled them.
  std::memset(&codec_, 0, sizeof(codec_));
  std::memset(&low_codec_, 0, sizeof(low_codec_));
}

H264HardwareEncoder::~H264HardwareEncoder() = default;

H264HardwareEncoder* H264HardwareEncoder::Create() { return new H264HardwareEncoder(); }

// Finds out by making a small 64x64 session and deleting it again. The answer is not cached, so
// each call pays for a session.
bool H264HardwareEncoder::isH264HardwareSupported() {
  vt::CompressionSession* session = nullptr;
  if (vt::CompressionSession::Create(64, 64, vt::kPixelFormatNV12FullRange, &NoOutput, nullptr,
                                     &session) != vt::kNoErr) {
    return false;
  }
  delete session;
  return true;
}

// Starts from a copy of the main settings, so whatever is not overwritten below carries over to
// the low stream. Size and rate come from the aspect table, then from non-zero settings, then from
// the device override; the later source wins.
void H264HardwareEncoder::LowStreamSettings(const VideoCodec& settings, VideoCodec* low) {
  *low = settings;
  // Aspect is height over width: 1280x720 gives 0.5625 and so 192x108 at 50 kbps, while portrait
  // 720x1280 gives 1.78 and 108x192. The lower bound of 1 avoids a division by zero width.
  const float aspect = static_cast<float>(settings.height) / static_cast<float>(std::max<int>(1, settings.width));
  struct Row {
    float aspect;
    int w, h, kbps;
  } rows[] = {{0.5625f, 192, 108, 50}, {0.75f, 160, 120, 45}, {1.0f, 160, 160, 68},
              {1.33f, 120, 160, 45},   {1.78f, 108, 192, 50}};
  int w = 160, h = 160, kbps = 68;
  for (const Row& r : rows) {
    // The first match wins where ranges overlap: 0.66 lies within 0.1 of both 0.5625 and 0.75 and
    // takes the first row. An aspect that no row covers, such as 0.87, keeps 160x160 at 68 kbps.
    if (std::fabs(aspect - r.aspect) < 0.1f) {
      w = r.w;
      h = r.h;
      kbps = r.kbps;
      break;
    }
  }
  int fps = 5;
  // Zero means not set, and each value is replaced on its own, so a caller can change the bitrate
  // alone and keep the table's size.
  if (settings.lowStreamWidth != 0) w = settings.lowStreamWidth;
  if (settings.lowStreamHeight != 0) h = settings.lowStreamHeight;
  if (settings.lowStreamMaxBitrate != 0) kbps = static_cast<int>(settings.lowStreamMaxBitrate);
  if (settings.lowStreamFramerate != 0) fps = settings.lowStreamFramerate;
  // One device model sends a fixed, larger low stream.
  if (kovra::profile::GetAudioEngineIntValue("magicId", 0) == 112) {
    w = 320;
    h = 240;
    fps = 3;
    kbps = 60;
  }
  low->width = static_cast<uint16_t>(w);
  low->height = static_cast<uint16_t>(h);
  // Start and maximum are equal, so the low stream begins at its ceiling.
  low->startBitrate = static_cast<uint32_t>(kbps);
  low->maxBitrate = static_cast<uint32_t>(kbps);
  low->maxFramerate = static_cast<uint8_t>(fps);
  low->codecSpecific.H264.keyFrameInterval = fps;
}

// Needs codec_, cores_ and max_payload_ to be current. Besides the encoder it prepares low_frame_,
// the reused scaling target, whose chroma strides round up for odd widths (135 gives 68).
int32_t H264HardwareEncoder::InitLowBitRateEncoder() {
  LowStreamSettings(codec_, &low_codec_);
  const int w = low_codec_.width, h = low_codec_.height;
  if (low_frame_.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) < 0) return -1;
  // -1 means no low frame has been sent yet, so the next frame passes the interval check in
  // Encode.
  low_last_ms_ = -1;
  ++low_inits_;
  return low_->InitEncode(&low_codec_, cores_, max_payload_);
}

int32_t H264HardwareEncoder::InitEncode(const VideoCodec* settings, int32_t cores, uint32_t payload) {
  if (settings == nullptr) return -4;
  // A failure here does not stop the low encoder from being set up; the main result is simply the
  // one reported first.
  const int32_t main_rc = main_->InitEncode(settings, cores, payload);
  codec_ = *settings;
  cores_ = cores;
  max_payload_ = payload;
  // Unknown rather than off: a first frame with dual streaming on then uses the low encoder set up
  // just below instead of setting it up a second time.
  dual_state_ = -1;
  return FirstFailure(main_rc, InitLowBitRateEncoder());
}

int32_t H264HardwareEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                                    const std::vector<VideoFrameType>* frame_types) {
  const int32_t main_rc = main_->Encode(frame, info, frame_types);
  const bool dual = BcManager::GetDualStreamEnabled();
  // Only a change from off to on between two frames sets the low encoder up again, with the stored
  // settings and the remembered callback.
  if (dual_state_ == 0 && dual) {
    low_->Release();
    InitLowBitRateEncoder();
    low_->RegisterEncodeCompleteCallback(callback_);
  }
  dual_state_ = dual ? 1 : 0;
  if (!dual) return main_rc;
  // Keep one frame per low-stream interval, by the frames' own timestamps.
  const int64_t now = frame.timestamp() / 90;
  // At 5 fps the interval is 200 ms and a frame passes from 150 ms on; the quarter of slack
  // accepts frames that come a little early. With frames at 0, 66, 133 and 200 ms, those at 0 and
  // 200 are sent.
  const int64_t interval = 1000 / std::max<int>(1, low_codec_.maxFramerate);
  if (low_last_ms_ >= 0 && now - low_last_ms_ < interval - interval / 4) return main_rc;
  low_last_ms_ = now;
  if (frame.native_handle() != nullptr) {
    // A texture frame: the low session scales the texture itself.
    return FirstFailure(main_rc, low_->Encode(frame, info, frame_types));
  }
  // Only the texture reference is handed over here; CPU planes are instead scaled down into
  // low_frame_ below.
  if (frame.texture_id() != 0) {
    low_frame_.set_texture(frame.texture_id(), frame.texture_context());
  } else if (libyuv::I420Scale(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                               frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                               frame.width(), frame.height(), low_frame_.buffer(kYPlane),
                               low_frame_.stride(kYPlane), low_frame_.buffer(kUPlane),
                               low_frame_.stride(kUPlane), low_frame_.buffer(kVPlane),
                               low_frame_.stride(kVPlane), low_frame_.width(), low_frame_.height(),
                               libyuv::kFilterBox) != 0) {
    return FirstFailure(main_rc, -1);
  }
  // low_frame_ is reused, so it would otherwise carry the times of an earlier frame; copying them
  // keeps both streams on the same clock.
  low_frame_.set_timestamp(frame.timestamp());
  low_frame_.set_render_time_ms(frame.render_time_ms());
  return FirstFailure(main_rc, low_->Encode(low_frame_, info, frame_types));
}

int32_t H264HardwareEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  // Kept because Encode has to register it again after it restarts the low encoder.
  callback_ = callback;
  return FirstFailure(main_->RegisterEncodeCompleteCallback(callback),
                      low_->RegisterEncodeCompleteCallback(callback));
}

int32_t H264HardwareEncoder::Release() {
  low_->Release();
  return main_->Release();
}

// This and the setters below act on the main encoder only; the low stream keeps the rates
// LowStreamSettings gave it.
int32_t H264HardwareEncoder::SetChannelParameters(uint32_t loss, int rtt) {
  return main_->SetChannelParameters(loss, rtt);
}
int32_t H264HardwareEncoder::SetRates(uint32_t kbps, uint32_t fps) { return main_->SetRates(kbps, fps); }
int32_t H264HardwareEncoder::SetFrameRateToEncoder(uint32_t fps) { return main_->SetFrameRateToEncoder(fps); }
int32_t H264HardwareEncoder::SetMaxVideoBitrate(uint32_t max_kbps, uint32_t live) {
  return main_->SetMaxVideoBitrate(max_kbps, live);
}
int32_t H264HardwareEncoder::SetSendFecLevel(uint32_t level) { return main_->SetSendFecLevel(level); }
int32_t H264HardwareEncoder::SetFecMode(int mode, int interval) { return main_->SetFecMode(mode, interval); }
int32_t H264HardwareEncoder::SetCodecApplicationMode(int mode) { return main_->SetCodecApplicationMode(mode); }
int32_t H264HardwareEncoder::SetCodecSEIInformation(const uint8_t* data, uint32_t length) {
  return main_->SetCodecSEIInformation(data, length);
}
int32_t H264HardwareEncoder::GetEncoderStatistics(EncoderStats* stats) {
  return main_->GetEncoderStatistics(stats);
}

H264HardwareDecoder* H264HardwareDecoder::Create() { return new H264HardwareDecoder(); }
// One probe answers for both directions: decoding counts as supported when a compression session
// can be made.
bool H264HardwareDecoder::isH264HardwareSupported() { return H264HardwareEncoder::isH264HardwareSupported(); }
int32_t H264HardwareDecoder::InitDecode(const VideoCodec* s, int32_t c) { return decoder_->InitDecode(s, c); }
int32_t H264HardwareDecoder::Decode(const EncodedImage& image, bool missing,
                                    const RTPFragmentationHeader* fragmentation,
                                    const CodecSpecificInfo* info, int64_t render_time_ms) {
  return decoder_->Decode(image, missing, fragmentation, info, render_time_ms);
}
int32_t H264HardwareDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  return decoder_->RegisterDecodeCompleteCallback(callback);
}
int32_t H264HardwareDecoder::Release() { return decoder_->Release(); }
int32_t H264HardwareDecoder::Reset() { return decoder_->Reset(); }
void H264HardwareDecoder::SetUid(uint32_t uid) { decoder_->SetUid(uid); }
void H264HardwareDecoder::RegisterBcManager(BcManager* manager) { decoder_->RegisterBcManager(manager); }
void H264HardwareDecoder::FlushRemainmingFrames() { decoder_->FlushRemainmingFrames(); }
bool H264HardwareDecoder::GetIsHardware() { return decoder_->GetIsHardware(); }

VideoEncoder* CreateH264Encoder(bool hardware_requested) {
  // The probe stands last, so no session is made when the cheaper checks already rule hardware
  // out. The caller owns the returned encoder.
  if (hardware_requested && !g_tv_fec.load() && H264HardwareEncoder::isH264HardwareSupported()) {
    return H264HardwareEncoder::Create();
  }
  return new AVEncoder();
}

VideoDecoder* CreateH264Decoder(bool hardware_requested) {
  if (hardware_requested && !g_tv_fec.load() && H264HardwareDecoder::isH264HardwareSupported()) {
    return H264HardwareDecoder::Create();
  }
  return new AVDecoder();
}

}  // namespace KovraRTC
