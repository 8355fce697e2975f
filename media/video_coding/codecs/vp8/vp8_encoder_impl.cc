/*
 * Runs two libvpx VP8 encoders, the main stream and a half-size low stream, and hands their output
 * to one callback. InitEncode builds the configurations and bridges; Encode then wraps the
 * caller's planes, picks the frame flags, encodes, and drains the packets into buffers owned by
 * the encoder. The global g_tv_fec selects the mode: in private mode the control loop may skip a
 * frame and steers rate and key frames through the bridge's extension, otherwise the configuration
 * is applied before each frame. InitEncode has to come first, and it also forgets the registered
 * back-channel managers.
 */
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"

#include <libyuv/scale.h>
#include <vpx/vp8cx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/base/data/config.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/event_tracer.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

namespace {

constexpr int kCounterInputFrames = 2501;
constexpr int kCounterMainEncodes = 2502;
constexpr int kCounterLowEncodes = 2503;

// Describes an I420 picture without giving it memory: the planes stay null until Encode points
// them at a frame. The 12 bits per pixel are 8 for luma plus 4 for the two quarter-size chroma
// planes.
void InitImageHeader(vpx_image_t* img, unsigned width, unsigned height) {
  std::memset(img, 0, sizeof(*img));
  img->fmt = VPX_IMG_FMT_I420;
  img->w = img->d_w = width;
  img->h = img->d_h = height;
  img->x_chroma_shift = 1;
  img->y_chroma_shift = 1;
  img->bps = 12;
}

}  // namespace

VideoEncoder* VP8Encoder::Create() { return new VP8EncoderImpl(); }

// Only clears state; codecs and buffers come with InitEncode. The random seed set here feeds the
// picture id and the temporal-layer start value drawn there.
VP8EncoderImpl::VP8EncoderImpl(Clock* clock) : clock_(clock), bc_(BcManager::Instance()) {
  std::memset(&config_, 0, sizeof(config_));
  std::memset(&low_config_, 0, sizeof(low_config_));
  std::memset(&codec_, 0, sizeof(codec_));
  InitImageHeader(&raw_, 0, 0);
  // Seeded from the tick source, which the tests' fake clock replaces.
  std::srand(static_cast<unsigned>(TickTime::MillisecondTimestamp() / 1000));
}

VP8EncoderImpl::~VP8EncoderImpl() {
  Release();
  StopVideoFile();
  // Release returns early when a codec cannot be destroyed and then leaves the users registered,
  // so they are cleared here as well.
  users_.clear();
}

// Frees buffers, codecs and the low stream's picture, and drops the registered managers.
// InitEncode calls it, so managers have to be registered after InitEncode. If destroying a codec
// fails it returns -3 with the bridges still held.
int32_t VP8EncoderImpl::Release() {
  main_buffer_.clear();
  main_buffer_.shrink_to_fit();
  low_buffer_.clear();
  low_buffer_.shrink_to_fit();
  // It pointed into main_buffer_, whose memory has just gone.
  encoded_image_.buffer = nullptr;
  encoded_image_.size = 0;
  if (main_ && main_->Destroy() != VPX_CODEC_OK) return -3;
  if (low_ && low_->Destroy() != VPX_CODEC_OK) return -3;
  main_.reset();
  low_.reset();
  if (low_raw_ != nullptr) {
    vpx_img_free(low_raw_);
    low_raw_ = nullptr;
  }
  temporal_layers_.reset();
  inited_ = false;
  DeRegisterBcManager();
  return 0;
}

// Checks the settings, releases what an earlier call set up, fills both configurations and the
// private-mode state, then opens the codecs. Errors are -4 for bad settings, -3 for release or
// allocation, -1 for libvpx defaults and -7 for opening. After a failure past the release inited_
// is false, and Encode refuses frames.
int32_t VP8EncoderImpl::InitEncode(const VideoCodec* inst, int32_t number_of_cores,
                                   uint32_t /*max_payload_size*/) {
  // A maxBitrate of 0 means no limit, so the start bitrate is compared only with a positive one.
  // The frame rate must be at least 1 because Encode divides by it.
  if (inst == nullptr || inst->maxFramerate < 1 ||
      (inst->maxBitrate > 0 && inst->startBitrate > inst->maxBitrate) || inst->width < 1 ||
      inst->height < 1 || number_of_cores < 1) {
    return -4;
  }
  feedback_mode_ = inst->codecSpecific.VP8.feedbackMode;
  int rc = Release();
  if (rc < 0) return rc;
  if (!main_) main_.reset(new Vp8LibraryBridge());
  if (!low_) low_.reset(new Vp8LibraryBridge());
  timestamp_ = 0;
  codec_ = *inst;
  const bool private_mode = g_tv_fec.load();

  // Stands in when the caller passes no options, so that the factory lookup below works in both
  // cases.
  static const Config kNoOptions;
  const Config& options = inst->extraOptions ? *inst->extraOptions : kNoOptions;
  const TemporalLayers::Factory& factory = options.Get<TemporalLayers::Factory>();
  temporal_layers_.reset(factory.Create(std::max<int>(1, inst->codecSpecific.VP8.numberOfTemporalLayers),
                                        static_cast<uint8_t>(std::rand() & 0xFF)));
  // Picture ids are 15 bits wide and start at a random value.
  picture_id_ = static_cast<uint16_t>(std::rand() & 0x7FFF);

  // I420 needs one and a half bytes per pixel: 640x480 gives 460800. This is a starting size, not
  // a limit, because DrainStream enlarges the buffer when a frame needs more.
  const size_t frame_bytes = static_cast<size_t>(codec_.width) * codec_.height * 3 / 2;
  main_buffer_.assign(frame_bytes, 0);
  low_buffer_.assign(frame_bytes / 4 + 1024, 0);
  encoded_image_.buffer = main_buffer_.data();
  encoded_image_.size = static_cast<uint32_t>(main_buffer_.size());
  encoded_image_.completeFrame = true;
  main_has_output_ = low_has_output_ = false;
  InitImageHeader(&raw_, codec_.width, codec_.height);
  // Unlike raw_ this picture owns its pixels, since Encode scales each frame into it.
  low_raw_ = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, codec_.width / 2, codec_.height / 2, 16);
  if (low_raw_ == nullptr) return -3;

  // The defaults overwrite the whole structure, so they have to be loaded before the fields below
  // are set.
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config_, 0) != VPX_CODEC_OK) return -1;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &low_config_, 0) != VPX_CODEC_OK) return -1;
  config_.g_w = codec_.width;
  config_.g_h = codec_.height;
  low_config_.g_w = codec_.width / 2;
  low_config_.g_h = codec_.height / 2;
  // The low stream gets the same 90 kHz time base as its timestamps and a
  // target of its own: the configured low-stream maximum, else a quarter of
  // the main stream's.
  low_config_.g_timebase.num = 1;
  low_config_.g_timebase.den = 90000;
  low_config_.rc_target_bitrate =
      codec_.lowStreamMaxBitrate > 0 ? codec_.lowStreamMaxBitrate : std::max(1u, inst->startBitrate / 4);
  low_config_.g_lag_in_frames = 0;
  low_config_.rc_end_usage = VPX_CBR;

  config_.rc_target_bitrate = inst->startBitrate;
  temporal_layers_->ConfigureBitrates(inst->startBitrate, inst->maxBitrate, inst->maxFramerate,
                                      &config_);
  config_.g_timebase.num = 1;
  config_.g_timebase.den = 90000;
  switch (inst->codecSpecific.VP8.resilience) {
    case kResilienceOff:
      // Several temporal layers need error resilience even when the setting says off.
      config_.g_error_resilient = inst->codecSpecific.VP8.numberOfTemporalLayers > 1 ? 1 : 0;
      break;
    case kResilientStream:
      config_.g_error_resilient = 1;
      break;
    default:
      return -4;
  }
  // No lookahead: a real-time call cannot wait for later frames.
  config_.g_lag_in_frames = 0;
  config_.g_pass = VPX_RC_ONE_PASS;
  config_.rc_end_usage = VPX_CBR;
  const int pixels = codec_.width * codec_.height;
  // The limits lie one pixel above 1280x960 and 640x480. With eight cores, 1920x1080 gets three
  // threads, 1280x720 two and 640x480 one.
  if (number_of_cores >= 6 && pixels >= 1228801) {
    threads_ = 3;
  } else if (number_of_cores >= 3 && pixels >= 307201) {
    threads_ = 2;
  } else {
    threads_ = 1;
  }
  config_.g_threads = threads_;
  // In private mode libvpx must not drop frames by itself; the control loop's limiter decides
  // that.
  config_.rc_dropframe_thresh = private_mode ? 0 : (inst->codecSpecific.VP8.frameDropping ? 30 : 0);
  config_.rc_resize_allowed = inst->codecSpecific.VP8.automaticResize ? 1 : 0;
  config_.rc_min_quantizer = 2;
  config_.rc_max_quantizer = inst->qpMax;
  config_.rc_undershoot_pct = 100;
  config_.rc_overshoot_pct = 15;
  config_.rc_buf_sz = 1000;
  config_.rc_buf_initial_sz = 500;
  config_.rc_buf_optimal_sz = 600;
  // Automatic key frames need an interval and no feedback mode. Otherwise a key frame appears only
  // when a flag forces it, as the intra requests in Encode do.
  if (!feedback_mode_ && inst->codecSpecific.VP8.keyFrameInterval > 0) {
    config_.kf_mode = VPX_KF_AUTO;
    config_.kf_max_dist = inst->codecSpecific.VP8.keyFrameInterval;
  } else {
    config_.kf_mode = VPX_KF_DISABLED;
  }
  low_config_.kf_mode = config_.kf_mode;
  low_config_.kf_max_dist = config_.kf_max_dist;

  const float scale = 0.5f;
  // Works out as 30 times the frame rate, and libvpx reads it as a percentage of the average frame
  // size: 30 frames a second allow 900 percent, while 10 or fewer end at the floor of 300.
  const float key_size = static_cast<float>(inst->maxFramerate) * 600 * scale / 10;
  rc_max_intra_target_ = std::max(300, static_cast<int>(key_size));
  // For libvpx a larger magnitude means faster and coarser, so higher complexity gets a value
  // closer to zero.
  switch (static_cast<int>(inst->codecSpecific.VP8.complexity)) {
    case 3: cpu_speed_ = -3; break;
    case 2: cpu_speed_ = -4; break;
    case 1: cpu_speed_ = -5; break;
    default: cpu_speed_ = -6; break;
  }

  rps_.Init();
  CodecContextExtension& ext = main_->ext();
  ext.frameNumber = 0;

  if (private_mode) {
    ext.frameKind = -1;
    ext.savedFrameKind = -1;
    ext.width = config_.g_w;
    ext.height = config_.g_h;
    ext.frameRate = 12.0;
    ext.lastPassTimeMs = -1;
    ext.targetKbps = config_.rc_target_bitrate;
    ext.modeValue = 0;
    ext.ackedCount = 0;
    ext.goodCount = 0;
    ext.fecLevel = ext.savedFecLevel = ext.lossValue = ext.connected = 0;
    // A negative count means paused feedback: the first control step counts it up to 0 and skips
    // that frame.
    ext.reportCount = -1;
    // Zero keeps the frame limiter off until a first feedback window has been measured.
    ext.goodPercent = 0;
    ext.windowStartMs = -1;
    ext.reserved = 0;
    ext.rttMs = 0;
    ext.rateHint = 0;
    ext.evalCount = 0;
    ext.resizeRequest = 0;
    // A zero time and interval mark the history as empty for limit_frames.
    ext.frameTimes[0][0] = 0;
    ext.frameTimes[0][1] = 0;
    // Sizes above 640x360 get no resolution ladder; 640x360 itself, at 230400 pixels, still does.
    ext.ladderOn = pixels >= 230401 ? 0 : 1;
    if (codec_.maxFramerate == 0 || codec_.maxFramerate > 60) {
      // A rate above 60 is not taken at face value: it becomes 15 up to a width of 640 and 30
      // beyond.
      codec_.maxFramerate = codec_.width <= 640 ? 15 : 30;
    }
    if (codec_.maxFramerate <= 10) ext.ladderOn = 0;
    ext.ladderWidths[0] = codec_.width;
    ext.ladderHeights[0] = codec_.height;
    double w = codec_.width;
    double h = codec_.height;
    for (int level = 1; level < 4; ++level) {
      // The factor is one over the square root of two, so each level has half the area of the one
      // before. 480x360 leads to 340x254, 240x180 and 170x128.
      w *= 0.7071067812;
      h *= 0.7071067812;
      if (ext.ladderOn) {
        // Adding 1 and clearing the lowest bit rounds to the nearest even number, which I420's
        // half-size chroma needs: 339.4 becomes 340 and 254.6 becomes 254.
        ext.ladderWidths[level] = static_cast<uint32_t>(static_cast<int64_t>(w + 1)) & ~1u;
        ext.ladderHeights[level] = static_cast<uint32_t>(static_cast<int64_t>(h + 1)) & ~1u;
      } else {
        ext.ladderWidths[level] = 0;
        ext.ladderHeights[level] = 0;
      }
    }
    CodecContextExtension& low = low_->ext();
    low.targetKbps = static_cast<int32_t>(low_config_.rc_target_bitrate);
    low.frameRate = 12.0;
    low.streamIndex = 1;
  }
  target_send_rate_ = 128;
  return InitAndSetControlSettings();
}

// Opens both codecs, sets the main one's controls and asks for a key frame. The low codec is
// opened even with dual stream off, because Encode reads that switch anew for each frame.
int VP8EncoderImpl::InitAndSetControlSettings() {
  long flags = VPX_CODEC_USE_OUTPUT_PARTITION;
  flags |= g_tv_fec.load() ? kVp8InitPrivateMode : kVp8InitRtpMode;
  if (gVideoStreamType.load() == 1) flags |= kVp8InitStreamType1;
  {
    // libvpx makes its worker threads here, and they take this thread's
    // scheduling: at the encode thread's priority, so that the encode
    // thread, which spins while it waits for their rows, does not wait for
    // threads the rest of the machine can keep off the processor.
    ScopedThreadPriority encode_priority(kHighPriority);
    if (main_->Init(&config_, flags) != VPX_CODEC_OK) return -7;
    if (low_->Init(&low_config_, flags) != VPX_CODEC_OK) return -7;
  }
  // These controls need an opened codec, so they come after Init.
  main_->Control(VP8E_SET_STATIC_THRESHOLD, 1);
  main_->Control(VP8E_SET_CPUUSED, cpu_speed_);
  main_->Control(VP8E_SET_TOKEN_PARTITIONS, token_partitions_);
  main_->Control(VP8E_SET_NOISE_SENSITIVITY, codec_.codecSpecific.VP8.denoising ? 1 : 0);
  main_->Control(VP8E_SET_MAX_INTRA_BITRATE_PCT, rc_max_intra_target_);
  // The stream has to begin with a key frame; this also puts the connection state at its start.
  ForceQuickEncKeyFrame(true);
  // Set last, so that a failure above leaves the encoder refusing frames.
  inited_ = true;
  return 0;
}

int32_t VP8EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return 0;
}

// The packet loss is ignored here; the round trip goes to the reference picture selection.
int32_t VP8EncoderImpl::SetChannelParameters(uint32_t /*packet_loss*/, int rtt) {
  rps_.SetRtt(rtt);
  return 0;
}

// This setter and the three after it accept their values and ignore them. The target bitrate is
// changed by SetMaxVideoBitrate, SetSendFecLevel and the private control loop instead.
int32_t VP8EncoderImpl::SetRates(uint32_t, uint32_t) { return 0; }
int32_t VP8EncoderImpl::SetFrameRateToEncoder(uint32_t) { return 0; }
int32_t VP8EncoderImpl::SetCodecApplicationMode(int) { return 0; }
int32_t VP8EncoderImpl::SetCodecSEIInformation(const uint8_t*, uint32_t) { return 0; }

// Passes the maximum to the registered managers. In private mode that is all, since the control
// loop derives the target from them. Otherwise the new target waits in config_ until the next
// Encode applies it, and a target of 0 keeps the present one.
int32_t VP8EncoderImpl::SetMaxVideoBitrate(uint32_t max_kbps, uint32_t target_kbps) {
  if (!inited_) return -7;
  if (main_->context()->err != VPX_CODEC_OK) return -1;
  for (auto& u : users_) u.second.manager->SetMaxBandwidthSend(static_cast<int>(max_kbps));
  if (g_tv_fec.load()) return 0;
  codec_.maxBitrate = max_kbps;
  if (target_kbps != 0) {
    config_.rc_target_bitrate = target_kbps;
    main_->ext().targetKbps = static_cast<int32_t>(target_kbps);
  }
  return 0;
}

int32_t VP8EncoderImpl::SetSendFecLevel(uint32_t level) {
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "SetSendFecLevel: %d", level);
  if (!inited_) return -7;
  if (main_->context()->err != VPX_CODEC_OK) return -1;
  bc_->SetFecCfgLevel(static_cast<int>(level));
  for (auto& u : users_) u.second.manager->SetFecCfgLevel(static_cast<int>(level));
  if (level != 0) {
    // Takes the FEC share out of the send rate: from 128, level 1 leaves 64 and level 3 leaves 96.
    // Level 0 keeps the present target.
    config_.rc_target_bitrate =
        static_cast<unsigned>(level * static_cast<uint32_t>(target_send_rate_) / (level + 1));
  }
  return 0;
}

// Stores the mode and derives from the interval the share of the rate left to the video.
// CombineBandwidthChecks applies that factor only in mode 1.
int32_t VP8EncoderImpl::SetFecMode(int mode, int interval) {
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "SetFecMode: %d, interval %d", mode, interval);
  if (!inited_) return -7;
  if (main_->context()->err != VPX_CODEC_OK) return -1;
  bc_->SetFecMode(mode);
  for (auto& u : users_) u.second.manager->SetFecMode(mode);
  fec_interval_ = interval;
  fec_mode_ = mode;
  // The limits are exclusive: 500 gives 0.87 and 501 gives 0.90. Longer intervals leave the video
  // a larger share.
  if (interval > 1000) {
    fec_rate_factor_ = 0.95;
  } else if (interval > 500) {
    fec_rate_factor_ = 0.90;
  } else if (interval > 200) {
    fec_rate_factor_ = 0.87;
  } else {
    fec_rate_factor_ = 0.78;
  }
  return 0;
}

// Replaces the user's earlier entry; a null manager just removes it. The pointer is borrowed, so
// the manager has to stay alive until it is deregistered or Release runs.
void VP8EncoderImpl::RegisterBcManager(uint32_t uid, BcManager* manager) {
  users_.erase(uid);
  if (manager != nullptr) users_[uid] = BcmMergeUser{true, manager};
}

void VP8EncoderImpl::DeRegisterBcManager() { users_.clear(); }

void VP8EncoderImpl::DeRegisterBcManager(uint32_t uid) { users_.erase(uid); }

// Restarts the connection handshake: the connected state and the first key number are cleared
// whatever the argument is, while on says whether the next encoded frame must be a key frame.
void VP8EncoderImpl::ForceQuickEncKeyFrame(bool on) {
  quick_key_ = on;
  // The wait before an unacknowledged key frame is repeated, longer from 1280x720 upwards.
  key_repeat_window_ms_ = codec_.width * codec_.height >= 921600 ? 450 : 320;
  first_key_number_ = -1;
  // There is no bridge before InitEncode or after Release.
  if (main_) main_->ext().connected = 0;
}

// The accessors give null before InitEncode and after Release. The pointer belongs to the bridge
// and must not be kept across either call.
const CodecContextExtension* VP8EncoderImpl::MainExtension() const {
  return main_ ? &main_->ext() : nullptr;
}
const CodecContextExtension* VP8EncoderImpl::LowExtension() const {
  return low_ ? &low_->ext() : nullptr;
}
CodecContextExtension* VP8EncoderImpl::MutableMainExtension() {
  return main_ ? &main_->ext() : nullptr;
}

// Follows a change of the input size without a new InitEncode. The low stream keeps its size, as
// the scaler fits any input to it. The ladder stays too, so notifyVideoFrameResize can still find
// the new width on it.
int VP8EncoderImpl::UpdateCodecFrameSize(const I420VideoFrame& frame) {
  codec_.width = static_cast<uint16_t>(frame.width());
  codec_.height = static_cast<uint16_t>(frame.height());
  raw_.w = raw_.d_w = codec_.width;
  raw_.h = raw_.d_h = codec_.height;
  config_.g_w = codec_.width;
  config_.g_h = codec_.height;
  // Applied at once, because in private mode Encode does not set the configuration before each
  // frame.
  if (main_->ConfigSet(&config_) != VPX_CODEC_OK) return -1;
  return 0;
}

void VP8EncoderImpl::UpdateFrameTime(uint32_t now_ms, uint32_t interval) {
  CodecContextExtension& ext = main_->ext();
  // Shifts the history by one so that the newest entry is at 0, the order limit_frames relies on;
  // the oldest drops out. The regions overlap, hence memmove.
  std::memmove(&ext.frameTimes[1], &ext.frameTimes[0],
               sizeof(ext.frameTimes[0]) * (kVp8FrameTimeHistory - 1));
  ext.frameTimes[0][0] = now_ms;
  ext.frameTimes[0][1] = interval;
}

// Encodes one frame and delivers it before returning. It returns -7 without initialisation or
// callback, -4 for an empty frame, -1 when encoding fails or yields no data, and 0 for a frame
// skipped on purpose. Private mode adds -622 for frames before the control loop has started.
int32_t VP8EncoderImpl::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                               const std::vector<VideoFrameType>* frame_types) {
  static const unsigned char* category = EventTracer::GetCategoryEnabled("video");
  if (*category) {
    const char* names[] = {"timestamp"};
    const unsigned char types[] = {2};
    const unsigned long long values[] = {frame.timestamp()};
    EventTracer::AddTraceEvent('I', category, "VP8::Encode", 0, 1, names, types, values, 0);
  }
  IncreaseDiagnosticCounter(kCounterInputFrames);
  // Counted before the checks, so refused frames are included in the statistics.
  ++stats_.frames_in;
  if (!inited_) return -7;
  if (frame.IsZeroSize()) return -4;
  if (encoded_complete_callback_ == nullptr) return -7;

  const bool private_mode = g_tv_fec.load();
  VideoFrameType frame_type = kDeltaFrame;
  // Only the first entry is used, for both streams.
  if (frame_types != nullptr && !frame_types->empty()) frame_type = (*frame_types)[0];

  if (frame.width() != codec_.width || frame.height() != codec_.height) {
    if (UpdateCodecFrameSize(frame) != 0) return -1;
  }
  // No pixels are copied: raw_ borrows the caller's planes and is valid only during this call. The
  // const_cast is there because vpx_image_t has no const planes.
  raw_.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame.buffer(kYPlane));
  raw_.planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame.buffer(kUPlane));
  raw_.planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame.buffer(kVPlane));
  raw_.stride[VPX_PLANE_Y] = frame.stride(kYPlane);
  raw_.stride[VPX_PLANE_U] = frame.stride(kUPlane);
  raw_.stride[VPX_PLANE_V] = frame.stride(kVPlane);

  {
    // Held while the file is read, as file_lock_ guards the video-file state.
    std::lock_guard<std::mutex> lock(file_lock_);
    if (video_file_enabled_ && ReadVideoFile(frame) != 0) return -1;
  }

  const bool dual = BcManager::GetDualStreamEnabled();
  if (dual) {
    // The low stream's input is made from raw_, after a video file has had its chance to replace
    // the picture.
    libyuv::I420Scale(raw_.planes[VPX_PLANE_Y], raw_.stride[VPX_PLANE_Y], raw_.planes[VPX_PLANE_U],
                      raw_.stride[VPX_PLANE_U], raw_.planes[VPX_PLANE_V], raw_.stride[VPX_PLANE_V],
                      static_cast<int>(raw_.d_w), static_cast<int>(raw_.d_h),
                      low_raw_->planes[VPX_PLANE_Y], low_raw_->stride[VPX_PLANE_Y],
                      low_raw_->planes[VPX_PLANE_U], low_raw_->stride[VPX_PLANE_U],
                      low_raw_->planes[VPX_PLANE_V], low_raw_->stride[VPX_PLANE_V],
                      static_cast<int>(low_raw_->d_w), static_cast<int>(low_raw_->d_h),
                      libyuv::kFilterBox);
  }

  int flags = temporal_layers_->EncodeFlags(frame.timestamp());
  bool key_frame = frame_type == kKeyFrame;
  // Later choices replace earlier ones: a requested key frame wins over reference selection, which
  // in turn wins over the temporal layers' flags.
  if (key_frame) {
    flags = VPX_EFLAG_FORCE_KF;
  } else if (info != nullptr && feedback_mode_) {
    const CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;
    // The receiver's feedback goes in first, because the flags computed below depend on it.
    if (vp8.hasReceivedRPSI) rps_.ReceivedRPSI(static_cast<int>(vp8.pictureIdRPSI));
    bool send_refresh = false;
    if (vp8.hasReceivedSLI) send_refresh = rps_.ReceivedSLI(frame.timestamp());
    flags = rps_.EncodeFlags(picture_id_, send_refresh, frame.timestamp());
  }
  if (!private_mode && bc_->GetIntraRequestSend() > 0) {
    // A standard RTP receiver that lost a frame asks through the back
    // channel: the stream has no periodic key frames to recover from
    // otherwise. One request, one key frame.
    key_frame = true;
    flags = VPX_EFLAG_FORCE_KF;
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "VP8 Encoder : Intra request is received from remote");
    bc_->SetIntraRequestSend(0);
  }
  // The frame's length in 90 kHz ticks: 3000 at 30 frames a second, 6000 at 15.
  const unsigned long duration = 90000 / codec_.maxFramerate;
  const uint32_t now = static_cast<uint32_t>(clock_->TimeInMilliseconds());

  bool skipped = false;
  if (!private_mode) {
    // Brings in what SetMaxVideoBitrate or SetSendFecLevel have changed in config_ since the last
    // frame.
    if (main_->ConfigSet(&config_) != VPX_CODEC_OK) {
      Trace::Add(kTraceError, kTraceVideoCoding, 0, ">>>>Error");
      return -1;
    }
  } else {
    skipped = PrivateControlStep(&key_frame, now);
    if (!skipped && key_frame) flags = VPX_EFLAG_FORCE_KF;
  }

  if (!skipped) {
    // Encode time and delivery gaps are wall time, whatever clock drives
    // the control loop.
    const int64_t start_ms = Clock::GetRealTimeClock()->TimeInMilliseconds();
    const CodecContextExtension& ext = main_->ext();
    // Recorded before the encode, so a frame the encoder drops still counts for the limiter. The
    // 66 ms match the default interval in limit_frames.
    UpdateFrameTime(now, private_mode && ext.frameRate > 0 ? static_cast<uint32_t>(1000 / ext.frameRate)
                                                          : 66);
    if (main_->Encode(&raw_, timestamp_, duration, flags, VPX_DL_REALTIME, now) != VPX_CODEC_OK) {
      // PrivateAfterEncode, which normally empties the list, is not reached on this path.
      if (private_mode) main_->ext().ackedCount = 0;
      Trace::Add(kTraceError, kTraceVideoCoding, 0, ">>>>Error");
      return -1;
    }
    main_has_output_ = true;
    IncreaseDiagnosticCounter(kCounterMainEncodes);
    timestamp_ += duration;
    // Read before PrivateAfterEncode, which puts the earlier frameKind back when the frame was
    // dropped.
    const bool main_key = main_->ext().dropped == 0 && main_->ext().frameKind == 0;
    if (private_mode) {
      PrivateAfterEncode(key_frame, now, &skipped);
    } else {
      non_reference_frame_ = false;
    }
    // The low stream follows the main one: it is encoded only when the main stream produced a
    // frame that can serve as a reference.
    if (dual && !non_reference_frame_ && main_->ext().dropped == 0) {
      int low_flags = flags;
      // In private mode the low stream copies what the main encoder really produced; otherwise the
      // requested flag decides. Either way key frames fall on the same picture in both.
      if (private_mode ? main_key : (flags & VPX_EFLAG_FORCE_KF) != 0) low_flags = VPX_EFLAG_FORCE_KF;
      if (EncodeLowStream(low_flags, duration, now) != 0) return -1;
    }
    stats_.encode_ms +=
        static_cast<uint32_t>(Clock::GetRealTimeClock()->TimeInMilliseconds() - start_ms);
  } else {
    ++stats_.skipped;
  }

  if (!private_mode) return GetEncodedPartitions(frame, false);

  if (listener_ != nullptr) {
    // Without a resize request the value is 0 and the call does nothing. It is cleared afterwards
    // so that a request is passed on once.
    notifyVideoFrameResize(main_->ext().resizeRequest);
  }
  main_->ext().resizeRequest = 0;
  // Also called for skipped frames, to drain what the codec holds and return 0.
  int32_t result = GetEncodedPartitions(frame, skipped);
  if (dual && !non_reference_frame_) {
    int32_t low_result = GetEncodedPartitionsLowBrStream(frame, skipped);
    // An error of the main stream takes precedence over one of the low stream.
    if (result == 0 && low_result != 0) result = low_result;
  }
  // Cleared by the first control step that gets past the feedback pause; until then the caller
  // learns that encoding has not begun.
  if (nothing_encoded_yet_) return -622;
  return result;
}

int VP8EncoderImpl::EncodeLowStream(vpx_enc_frame_flags_t flags, unsigned long duration,
                                    uint32_t now_ms) {
  // timestamp_ has already moved on to the next frame, so the duration is taken off again to give
  // both streams the same time.
  if (low_->Encode(low_raw_, timestamp_ - duration, duration, flags, VPX_DL_REALTIME, now_ms) !=
      VPX_CODEC_OK) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, ">>>>Error");
    return -1;
  }
  low_has_output_ = true;
  IncreaseDiagnosticCounter(kCounterLowEncodes);
  return 0;
}

// Joins the partitions of one encoded frame into the buffer and returns whether the frame's last
// one was seen. The vector may be reallocated, so callers must fetch its data pointer afterwards.
bool VP8EncoderImpl::DrainStream(Vp8LibraryBridge* bridge, std::vector<uint8_t>* buffer,
                                 uint32_t* length, bool* key, bool* droppable) {
  *length = 0;
  *key = false;
  if (droppable) *droppable = false;
  vpx_codec_iter_t iter = nullptr;
  bool last = false;
  while (const vpx_codec_cx_pkt_t* pkt = bridge->GetCxData(&iter)) {
    // libvpx can also return packets that carry no frame data, such as statistics.
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const size_t needed = static_cast<size_t>(*length) + pkt->data.frame.sz;
    // Frames may outgrow the buffer sized at initialisation: grow it.
    if (needed > buffer->size()) buffer->resize(std::max(needed, buffer->size() * 3 / 2));
    std::memcpy(buffer->data() + *length, pkt->data.frame.buf, pkt->data.frame.sz);
    *length = static_cast<uint32_t>(needed);
    // With partitioned output each packet but the frame's last carries the fragment flag, so this
    // one ends the frame and its flags describe the whole.
    if (!(pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT)) {
      *key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
      if (droppable) *droppable = (pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0;
      last = true;
      break;
    }
  }
  return last;
}

// Drains the main stream, fills in the image and its codec-specific information and calls the
// callback. The image points into main_buffer_, which the next frame overwrites, so its data holds
// only until then.
int32_t VP8EncoderImpl::GetEncodedPartitions(const I420VideoFrame& frame, bool skip) {
  const bool private_mode = g_tv_fec.load();
  encoded_image_.length = 0;
  encoded_image_.frameType = kDeltaFrame;
  RTPFragmentationHeader fragmentation;
  // One entry for the first partition plus one for each token partition: a setting of 2 gives 5.
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>((1 << token_partitions_) + 1));
  // Kept as a member because the low stream's image is delivered with the same information.
  CodecSpecificInfo& info = last_main_info_;
  std::memset(&info, 0, sizeof(info));

  uint32_t length = 0;
  bool key = false;
  bool complete = false;
  bool droppable = false;
  // Drain only after a successful encode, so that a skipped frame does not query the codec again.
  if (main_has_output_) {
    complete = DrainStream(main_.get(), &main_buffer_, &length, &key, &droppable);
    main_has_output_ = false;
  }
  // Taken again after the drain, which may have moved the buffer.
  encoded_image_.buffer = main_buffer_.data();
  encoded_image_.size = static_cast<uint32_t>(main_buffer_.size());
  encoded_image_.length = length;
  if (complete) {
    if (key) {
      encoded_image_.frameType = kKeyFrame;
      rps_.EncodedKeyFrame(picture_id_);
    }
    info.codecType = kVideoCodecVP8;
    CodecSpecificInfoVP8& vp8 = info.codecSpecific.VP8;
    vp8.pictureId = static_cast<int16_t>(picture_id_);
    vp8.nonReference = droppable;
    vp8.simulcastIdx = 0;
    vp8.keyIdx = -1;
    temporal_layers_->PopulateCodecSpecific(key, &vp8, frame.timestamp());
    // Advances only for complete frames and wraps from 32767 to 0.
    picture_id_ = (picture_id_ + 1) & 0x7FFF;
  }
  // A frame the control step left out produced nothing on purpose: no error.
  if (skip) return 0;
  // Without a skip, an empty result means a frame was lost.
  if (length == 0) return -1;

  static const unsigned char* category = EventTracer::GetCategoryEnabled("video");
  if (*category) {
    const char* names[] = {"value"};
    const unsigned char types[] = {2};
    const unsigned long long values[] = {length};
    EventTracer::AddTraceEvent('C', category, "EncodedFrameSize", 0, 1, names, types, values, 0);
  }
  encoded_image_.timeStamp = frame.timestamp();
  encoded_image_.captureTimeMs = frame.render_time_ms();
  encoded_image_.encodedWidth = codec_.width;
  encoded_image_.encodedHeight = codec_.height;

  CodecContextExtension& ext = main_->ext();
  if (private_mode) {
    // The managers learn the number and FEC level before the callback runs, so both are in place
    // when the frame is handed on.
    bc_->set_frame_number_enc(ext.frameNumber);
    VP8set_frame_number_enc(ext.frameNumber);
    bc_->set_fec_ratio_level(ext.fecLevel, ext.connected == 1, fec_interval_);
    bc_->frame_kind_ = ext.refKind;
    stats_.max_rtt = std::max<uint32_t>(stats_.max_rtt, static_cast<uint32_t>(std::max(0, ext.rttMs)));
    stats_.max_loss = std::max<uint32_t>(stats_.max_loss, static_cast<uint32_t>(std::max(0, ext.lossValue)));
    stats_.qp_sum += static_cast<uint32_t>(std::max(0, ext.frameQp));
    // Key frames and frames before the connection run under the 128 kbps cap, so the send rate
    // would misstate them.
    if (encoded_image_.frameType != kKeyFrame && ext.connected == 1) {
      stats_.target_sum += static_cast<uint32_t>(target_send_rate_);
    }
    if (fec_mode_ == 0 && ext.fecLevel > 0 &&
        (stats_.min_fec == 0 || static_cast<uint32_t>(ext.fecLevel) < stats_.min_fec)) {
      stats_.min_fec = static_cast<uint32_t>(ext.fecLevel);
    }
    stats_.bw_sum += static_cast<uint32_t>(std::max(0, VP8GetEstMaxVideoBandwidth()));
    if (listener_ != nullptr) listener_->onLocalVideoQualityStat(bc_->GetTargetSendRate());
    if (ext.refKind == kVp8RefKindRefresh) encoded_image_.frameType = kRefreshFrame;
  } else {
    stats_.target_sum += config_.rc_target_bitrate;
  }
  ++stats_.frames_out;
  const int64_t now = Clock::GetRealTimeClock()->TimeInMilliseconds();
  // Negative until a first frame has been delivered, when there is no gap to measure.
  if (last_delivery_ms_ >= 0) {
    stats_.max_gap = std::max<uint32_t>(stats_.max_gap, static_cast<uint32_t>(now - last_delivery_ms_));
  }
  last_delivery_ms_ = now;

  encoded_image_.rotation = frame.get_rotation();
  encoded_complete_callback_->Encoded(encoded_image_, &info, &fragmentation, ext.frameNumber, 0);
  // In private mode the number is not advanced here; the control loop works with the one in the
  // extension.
  if (!private_mode) ++ext.frameNumber;
  VP8OnOutgoingMessage();
  return 0;
}

// The low stream's counterpart of GetEncodedPartitions. It has to run after it, because it reuses
// the codec-specific information filled in there and the main stream's frame number; the final 1
// in the callback marks the low stream.
int32_t VP8EncoderImpl::GetEncodedPartitionsLowBrStream(const I420VideoFrame& frame, bool skip) {
  EncodedImage image;
  image.frameType = kDeltaFrame;
  image.completeFrame = true;
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>((1 << token_partitions_) + 1));
  uint32_t length = 0;
  bool key = false;
  // The output is drained before the skip test, so nothing is left over for the next frame.
  if (low_has_output_) {
    DrainStream(low_.get(), &low_buffer_, &length, &key, nullptr);
    low_has_output_ = false;
  }
  if (skip) return 0;
  if (length == 0) return -1;
  image.buffer = low_buffer_.data();
  image.size = static_cast<uint32_t>(low_buffer_.size());
  image.length = length;
  if (key) image.frameType = kKeyFrame;
  image.timeStamp = frame.timestamp();
  image.captureTimeMs = frame.render_time_ms();
  image.encodedWidth = codec_.width;
  image.encodedHeight = codec_.height;
  if (main_->ext().refKind == kVp8RefKindRefresh) image.frameType = kRefreshFrame;
  image.rotation = frame.get_rotation();
  // The main stream's codec-specific information goes with it.
  encoded_complete_callback_->Encoded(image, &last_main_info_, &fragmentation,
                                      main_->ext().frameNumber, 1);
  return 0;
}

// Reports the figures gathered since the preceding call and starts afresh. Averages are taken over
// delivered frames; if there were none, those fields of the caller's structure are left untouched,
// which also avoids a division by zero.
int32_t VP8EncoderImpl::GetEncoderStatistics(EncoderStats* stats) {
  if (!inited_ || stats == nullptr) return -1;
  stats->maxRttMs = stats_.max_rtt;
  stats->maxLoss = stats_.max_loss;
  if (stats_.frames_out > 0) {
    stats->avgQp = stats_.qp_sum / stats_.frames_out;
    stats->avgTargetKbps = stats_.target_sum / stats_.frames_out;
    stats->avgMaxBandwidthKbps = stats_.bw_sum / stats_.frames_out;
  }
  stats->totalEncodeMs = stats_.encode_ms;
  stats->framesIn = stats_.frames_in;
  stats->framesOut = stats_.frames_out;
  stats->framesSkipped = stats_.skipped;
  stats->minFecLevel = stats_.min_fec;
  stats->maxGapMs = stats_.max_gap;
  stats_ = Stats();
  return 0;
}

}  // namespace KovraRTC
