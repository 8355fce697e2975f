#include "media/video_coding/codecs/vp8/vp8_library_bridge.h"

#include <algorithm>
#include <cstring>

#include "media/video_coding/codecs/vp8/vp8_frame_evaluation.h"

namespace KovraRTC {

namespace {

constexpr long kOwnInitFlags = kVp8InitRtpMode | kVp8InitPrivateMode | kVp8InitStreamType1;
// Pictures below this area are denoised before encoding.
constexpr int kDenoiseAreaLimit = 57601;
constexpr int kStrongDenoiseAreaLimit = 28673;

}  // namespace

Vp8LibraryBridge::Vp8LibraryBridge() {
  std::memset(&ctx_, 0, sizeof(ctx_));
  std::memset(&cfg_, 0, sizeof(cfg_));
  std::memset(&ext_, 0, sizeof(ext_));
  ext_.frameKind = -1;
  ext_.savedFrameKind = -1;
}

Vp8LibraryBridge::~Vp8LibraryBridge() {
  Destroy();
  video_denoiser_destroy(denoiser_);
}

vpx_codec_err_t Vp8LibraryBridge::Init(const vpx_codec_enc_cfg_t* cfg, long flags) {
  if (initialized_) Destroy();
  flags_ = flags;
  cfg_ = *cfg;
  vpx_codec_err_t err =
      vpx_codec_enc_init(&ctx_, vpx_codec_vp8_cx(), &cfg_, flags & ~kOwnInitFlags);
  if (err != VPX_CODEC_OK) return err;
  initialized_ = true;
  initial_width_ = cfg_.g_w;
  initial_height_ = cfg_.g_h;
  controls_.clear();
  force_key_ = false;
  level_started_ = false;
  private_pts_ = 0;
  confirmed_slot_ = -1;
  for (bool& v : slot_valid_) v = false;
  bad_reported_ = false;
  input_count_ = 0;
  return VPX_CODEC_OK;
}

vpx_codec_err_t Vp8LibraryBridge::Destroy() {
  if (!initialized_) return VPX_CODEC_OK;
  initialized_ = false;
  return vpx_codec_destroy(&ctx_);
}

vpx_codec_err_t Vp8LibraryBridge::Control(int id, int value) {
  if (!initialized_) return VPX_CODEC_ERROR;
  controls_[id] = value;
  // Every control the wrapper sets takes an int or unsigned int by value.
  return vpx_codec_control_(&ctx_, id, value);
}

const char* Vp8LibraryBridge::LastError() {
  return initialized_ ? vpx_codec_error(&ctx_) : "not initialised";
}

vpx_codec_err_t Vp8LibraryBridge::Recreate(const vpx_codec_enc_cfg_t* cfg) {
  // libvpx refuses sizes above the ones a context was made for: a new
  // context takes over; the frame numbers and reports live here and stay.
  std::map<int, int> controls = controls_;
  vpx_codec_destroy(&ctx_);
  initialized_ = false;
  cfg_ = *cfg;
  vpx_codec_err_t err =
      vpx_codec_enc_init(&ctx_, vpx_codec_vp8_cx(), &cfg_, flags_ & ~kOwnInitFlags);
  if (err != VPX_CODEC_OK) return err;
  initialized_ = true;
  initial_width_ = cfg_.g_w;
  initial_height_ = cfg_.g_h;
  for (const auto& c : controls) Control(c.first, c.second);
  for (bool& v : slot_valid_) v = false;
  confirmed_slot_ = -1;
  return VPX_CODEC_OK;
}

vpx_codec_err_t Vp8LibraryBridge::ConfigSet(const vpx_codec_enc_cfg_t* cfg) {
  if (!initialized_) return VPX_CODEC_ERROR;
  const bool size_changed = cfg->g_w != cfg_.g_w || cfg->g_h != cfg_.g_h;
  // The RTP mode hands its configuration over every frame; an unchanged one
  // costs libvpx a rate-control reset for nothing.
  if (!private_mode() && std::memcmp(cfg, &cfg_, sizeof(cfg_)) == 0) return VPX_CODEC_OK;
  vpx_codec_err_t err;
  if (cfg->g_w > initial_width_ || cfg->g_h > initial_height_) {
    err = Recreate(cfg);
  } else {
    vpx_codec_enc_cfg_t wanted = *cfg;
    if (private_mode() && limits_worst_q_ != 0) {
      // The private limits stay in force over the wrapper's configuration.
      wanted.rc_max_quantizer = cfg_.rc_max_quantizer;
      wanted.rc_buf_sz = cfg_.rc_buf_sz;
      wanted.rc_buf_initial_sz = cfg_.rc_buf_initial_sz;
      wanted.rc_buf_optimal_sz = cfg_.rc_buf_optimal_sz;
      wanted.rc_target_bitrate = cfg_.rc_target_bitrate;
    }
    err = vpx_codec_enc_config_set(&ctx_, &wanted);
    if (err == VPX_CODEC_OK) cfg_ = wanted;
  }
  if (err == VPX_CODEC_OK && size_changed) {
    // Every size change starts with a key frame (references of the old size
    // cannot be kept through the stock library).
    force_key_ = true;
    ext_.resizeRequest = 0;
    ext_.evalCount = 0;
    ext_.prevBufferLevel = static_cast<int32_t>(buffer_level_);
  }
  return err;
}

void Vp8LibraryBridge::Denoise(vpx_image_t* img) {
  const int w = static_cast<int>(img->d_w);
  const int h = static_cast<int>(img->d_h);
  if (w * h >= kDenoiseAreaLimit) return;
  if (denoiser_ == nullptr || denoiser_->width < w || denoiser_->height < h) {
    video_denoiser_destroy(denoiser_);
    denoiser_ = video_denoiser_init(w, h);
    if (denoiser_ == nullptr) return;  // encoded as it is
  }
  if (w * h < kStrongDenoiseAreaLimit) {
    video_denoiser_set_strength(denoiser_, 17, 0, 12, 0);
  } else {
    video_denoiser_set_strength(denoiser_, 12, 0, 8, 0);
  }
  if (video_denoiser_denoise_i420(denoiser_, img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y],
                                  img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
                                  img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], w, h) == 0) {
    ++denoised_frames_;
  }
}

vpx_codec_err_t Vp8LibraryBridge::ApplyPrivateLimits(int area) {
  const Vp8PrivateLimits lim = Vp8PrivateLimitsForArea(area);
  const unsigned target_kbps = static_cast<unsigned>(std::max(50, ext_.targetKbps));
  vpx_codec_enc_cfg_t wanted = cfg_;
  wanted.rc_max_quantizer = lim.max_quantizer;
  if (wanted.rc_min_quantizer > wanted.rc_max_quantizer) wanted.rc_min_quantizer = wanted.rc_max_quantizer;
  wanted.rc_target_bitrate = target_kbps;
  // Buffer sizes in bits become milliseconds at the frame's target.
  wanted.rc_buf_sz = static_cast<unsigned>(lim.buffer_bits) / target_kbps;
  wanted.rc_buf_optimal_sz = static_cast<unsigned>(lim.optimal_bits) / target_kbps;
  wanted.rc_buf_initial_sz = wanted.rc_buf_optimal_sz;
  limits_worst_q_ = lim.worst_quantizer;
  limits_buffer_bits_ = lim.buffer_bits;
  if (!level_started_) {
    buffer_level_ = lim.optimal_bits;
    level_started_ = true;
  }
  if (std::memcmp(&wanted, &cfg_, sizeof(wanted)) == 0) return VPX_CODEC_OK;
  vpx_codec_err_t err = vpx_codec_enc_config_set(&ctx_, &wanted);
  if (err == VPX_CODEC_OK) cfg_ = wanted;
  return err;
}

void Vp8LibraryBridge::ReportBadFrame(uint32_t frame_number) {
  if (!bad_reported_ || frame_number > newest_bad_frame_) newest_bad_frame_ = frame_number;
  bad_reported_ = true;
}

void Vp8LibraryBridge::TakeAcknowledgements() {
  const int count = std::min<int>(std::max(ext_.ackedCount, 0), kVp8MaxAckedFrames);
  for (int i = 0; i < count; ++i) {
    const uint32_t n = ext_.ackedFrames[i];
    for (int s : {kGolden, kAltRef}) {
      if (slot_valid_[s] && slot_frame_[s] == n && (confirmed_slot_ < 0 || n >= confirmed_frame_)) {
        confirmed_slot_ = s;
        confirmed_frame_ = n;
      }
    }
  }
}

int Vp8LibraryBridge::PrivateReferenceFlags(vpx_enc_frame_flags_t /*wrapper_flags*/,
                                            int64_t now_ms, bool* refresh, int* updated_slot) {
  // Private-mode frames predict from "last" only and never touch the
  // entropy contexts, so a receiver that misses a frame loses only the
  // frames predicted from it.
  int flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF |
              VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY;
  *refresh = false;
  *updated_slot = -1;
  if (bad_reported_ && confirmed_slot_ >= 0 && newest_bad_frame_ > confirmed_frame_ &&
      newest_bad_frame_ > last_refresh_frame_) {
    // A loss after the confirmed reference: predict from it alone.
    *refresh = true;
    bad_reported_ = false;
    flags = VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
            VP8_EFLAG_NO_UPD_ENTROPY |
            (confirmed_slot_ == kGolden ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF);
    return flags;
  }
  if (ext_.nonReference) return flags | VP8_EFLAG_NO_UPD_LAST;
  // Keep a recent frame in the buffer the confirmed one is not in, long
  // enough for its acknowledgement to come back.
  const int64_t interval = std::max<int64_t>(100, ext_.rttMs * 4 / 3);
  if (now_ms - last_slot_update_ms_ >= interval) {
    const int slot = confirmed_slot_ == kGolden ? kAltRef : kGolden;
    if (slot == kGolden) {
      flags = (flags & ~VP8_EFLAG_NO_UPD_GF) | VP8_EFLAG_FORCE_GF;
    } else {
      flags = (flags & ~VP8_EFLAG_NO_UPD_ARF) | VP8_EFLAG_FORCE_ARF;
    }
    *updated_slot = slot;
    last_slot_update_ms_ = now_ms;
  }
  return flags;
}

vpx_codec_err_t Vp8LibraryBridge::Encode(vpx_image_t* img, vpx_codec_pts_t pts,
                                         unsigned long duration, vpx_enc_frame_flags_t flags,
                                         unsigned long deadline, int64_t now_ms) {
  if (!initialized_) return VPX_CODEC_ERROR;
  const int area = img ? static_cast<int>(img->d_w * img->d_h) : 0;
  bool key_requested = (flags & VPX_EFLAG_FORCE_KF) != 0 || force_key_;

  // The input-time ring: a forced key frame and the frame after it are not
  // recorded.
  const bool record_time = !key_requested && !previous_forced_key_;
  previous_forced_key_ = key_requested;
  if (record_time) {
    if (input_count_ == 15) {
      std::memmove(input_times_, input_times_ + 1, sizeof(input_times_[0]) * 14);
      --input_count_;
    }
    input_times_[input_count_++] = now_ms;
  }

  if (img) Denoise(img);

  bool refresh = false;
  int updated_slot = -1;
  bool updates_last = true;
  if (private_mode()) {
    vpx_codec_err_t err = ApplyPrivateLimits(area);
    if (err != VPX_CODEC_OK) return err;
    const double fps = ext_.frameRate > 0 ? ext_.frameRate : 12.0;
    duration = static_cast<unsigned long>(90000.0 / fps);
    if (duration == 0) duration = 1;
    pts = private_pts_;
    private_pts_ += duration;
    if (key_requested) {
      flags = VPX_EFLAG_FORCE_KF;
    } else if (ext_.streamIndex == 0) {
      TakeAcknowledgements();
      flags = PrivateReferenceFlags(flags, now_ms, &refresh, &updated_slot);
      updates_last = (flags & VP8_EFLAG_NO_UPD_LAST) == 0;
    } else {
      flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF |
              VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY |
              (ext_.nonReference ? VP8_EFLAG_NO_UPD_LAST : 0);
    }
  } else if (key_requested) {
    flags |= VPX_EFLAG_FORCE_KF;
  }
  last_duration_ = duration;

  vpx_codec_err_t err = vpx_codec_encode(&ctx_, img, pts, duration, flags, deadline);
  if (err != VPX_CODEC_OK) return err;
  AfterEncode(refresh, updated_slot, updates_last, area);
  return VPX_CODEC_OK;
}

void Vp8LibraryBridge::AfterEncode(bool refresh, int updated_slot, bool updates_last, int area) {
  size_t bytes = 0;
  bool key = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    bytes += pkt->data.frame.sz;
    if (pkt->data.frame.flags & VPX_FRAME_IS_KEY) key = true;
  }
  const bool dropped = bytes == 0;
  if (key) force_key_ = false;
  int qp = 0;
  vpx_codec_control(&ctx_, VP8E_GET_LAST_QUANTIZER, &qp);

  ext_.dropped = dropped ? 1 : 0;
  ext_.encodedSize = static_cast<int32_t>(bytes);

  if (!private_mode()) {
    if (!dropped) {
      ext_.frameKind = key ? 0 : 1;
      ext_.frameQp = qp;
    }
    return;
  }

  if (dropped && input_count_ > 0) --input_count_;  // a dropped frame's time is withdrawn

  const double fps = ext_.frameRate > 0 ? ext_.frameRate : 12.0;
  const double target_bps = std::max(50, ext_.targetKbps) * 1000.0;
  // Until a feedback window sets goodPercent the wrapper's limiter is off and
  // every camera frame is encoded against a budget for frameRate: that
  // overspend is the missing limiter's, not the encoder's, so it leaves the
  // buffer where it stands and the evaluation starts with the first paced
  // frame (a 30 fps start took 12 fps to 6 in half a second).
  const bool paced = ext_.goodPercent != 0;
  if (paced) {
    buffer_level_ += target_bps / fps - static_cast<double>(bytes) * 8;
    if (buffer_level_ > limits_buffer_bits_) buffer_level_ = limits_buffer_bits_;
  }

  if (ext_.streamIndex != 0) return;  // the low stream carries the main stream's numbers

  if (!dropped) {
    const uint32_t n = ++ext_.frameNumber;
    if (key) {
      for (int s = 0; s < 3; ++s) {
        slot_frame_[s] = n;
        slot_valid_[s] = true;
      }
      confirmed_slot_ = -1;
      last_anchor_frame_ = n;
      last_refresh_frame_ = n;
      bad_reported_ = false;
      ext_.refNumberA = n;
      ext_.refKind = 0;
    } else {
      ext_.refNumberA = refresh ? confirmed_frame_ : slot_frame_[kLast];
      if (refresh) {
        last_refresh_frame_ = n;
        last_anchor_frame_ = n;
        ext_.refKind = kVp8RefKindRefresh;
      } else {
        ext_.refKind = 1;
      }
      if (updates_last) slot_frame_[kLast] = n;
      if (updated_slot >= 0) {
        slot_frame_[updated_slot] = n;
        slot_valid_[updated_slot] = true;
      }
    }
    ext_.refNumberB = last_anchor_frame_;
    ext_.frameKind = key ? 0 : 1;
    ext_.frameQp = qp;
  }

  // Every fourth frame: frame rate and picture size from the last four.
  const int pos = ext_.evalCount % 4;
  ext_.qpRing[pos] = ext_.frameQp;
  ext_.dropRing[pos] = dropped ? 1 : 0;
  ++ext_.evalCount;
  ext_.resizeRequest = 0;
  if (!paced) {
    ext_.evalCount = 0;
    ext_.prevBufferLevel = static_cast<int32_t>(buffer_level_);
    return;
  }
  if (ext_.evalCount >= 4 && ext_.evalCount % 4 == 0) {
    Vp8FrameEvaluationInput in;
    in.area = area;
    in.worst_quantizer = limits_worst_q_;
    in.qp_sum = ext_.qpRing[0] + ext_.qpRing[1] + ext_.qpRing[2] + ext_.qpRing[3];
    in.drop_sum = ext_.evalCount >= 8
                      ? ext_.dropRing[0] + ext_.dropRing[1] + ext_.dropRing[2] + ext_.dropRing[3]
                      : 0;
    in.buffer_level = buffer_level_;
    in.buffer_size = limits_buffer_bits_;
    in.bits_per_frame = target_bps / fps;
    in.level_change = ext_.evalCount >= 8 ? buffer_level_ - ext_.prevBufferLevel : 0;
    in.frame_rate = fps;
    ext_.prevBufferLevel = static_cast<int32_t>(buffer_level_);
    const Vp8FrameEvaluation out = Vp8EvaluateFourFrames(in);
    ext_.frameRate = out.frame_rate;
    ext_.resizeRequest = out.resize_request;
    // Resetting the rate control's quantiser state to the worst quantiser
    // has no counterpart in the stock library; the tighter limit above and
    // the lower frame rate carry the decision.
  }
}

const vpx_codec_cx_pkt_t* Vp8LibraryBridge::GetCxData(vpx_codec_iter_t* iter) {
  if (!initialized_) return nullptr;
  return vpx_codec_get_cx_data(&ctx_, iter);
}

}  // namespace KovraRTC
