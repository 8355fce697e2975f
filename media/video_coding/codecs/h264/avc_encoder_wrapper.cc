/*
 * Wraps x264 for real-time H.264, with one handle holding the encoder, its parameters and all
 * control state. A picture first passes the arrival-time gate, then the buffer-pressure skip, is
 * optionally denoised in a private copy, and is then encoded. The resulting size, type and QP feed
 * the frame-rate and resolution control, which may change the nominal rate and reconfigure x264
 * for the next picture. Setters change handle state and finish by pushing the parameters to x264.
 * Frame numbers double as x264 timestamps, which is how acknowledged frames are matched to
 * references after a loss.
 */
#include "media/video_coding/codecs/h264/avc_encoder_wrapper.h"

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/denoiser/video_denoiser.h"

namespace KovraRTC {

namespace {

// Arrivals remembered by the gate. The measured rate needs an entry at least 1001 ms old, so 72
// entries cover input up to about 70 pictures a second.
constexpr int kHistory = 72;
constexpr int kAckRing = 32;
// The reference store x264 keeps: the encoder opens with this many
// references and then uses one actively, so older pictures stay available
// for recovery after a loss.
constexpr int kStoreSize = 16;
constexpr int kDenoiseMaxPixels = 57600;
// Window lengths in milliseconds over which the gate compares admitted frame time with elapsed
// time, tried from short to long.
constexpr int kWindows[5] = {200, 400, 600, 800, 1000};
// Indexed by strength minus one: strength 3 gives 4, strength 6 gives 2.
constexpr int kStrengthValues[6] = {8, 8, 4, 4, 2, 2};

// Recovery point SEI: recovery_frame_cnt 0, exact match, no broken link.
constexpr uint8_t kRecoveryPointSei[] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0xC4, 0x80};

}  // namespace

// All state of one encoder. The handle owns enc, pic and denoiser. It only borrows cfg and clock,
// so both must outlive it.
struct AVCEncoderHandle {
  x264_t* enc = nullptr;
  x264_param_t param;
  config_t* cfg = nullptr;
  Clock* clock = nullptr;
  int width = 0;
  int height = 0;
  int sps_id = 0;

  x264_picture_t pic;          // the handle's own input picture (denoising)
  bool pic_allocated = false;
  Hqdn3dContext* denoiser = nullptr;
  bool denoised_last = false;
  std::vector<uint8_t> headers;  // SPS and PPS of the open encoder

  // Frame-rate state.
  float cur_fps = 0;
  float measured_fps = 0;
  float adaptive_max_fps = 0;
  float max_fps = 0;
  float min_fps = 0;
  int nominal_fps = 1;
  int skips_since_step = 0;

  // Newest first. Only the first qp_count entries are valid.
  int qp_hist[8] = {0};
  int qp_count = 0;
  float qp_avg = 0;
  float short_br = 0;
  float long_br = 0;
  int resize_request = 0;
  int external_request = 0;
  int n = 0;  // frames since the last I frame

  // Gate history, newest first, one entry per arriving picture whether admitted or dropped. A time
  // of 0 marks an unused entry.
  int64_t hist_time[kHistory] = {0};
  // The frame interval in force when the picture was admitted, or 0 when it was dropped, so that a
  // sum over entries gives the frame time already spent.
  int hist_interval[kHistory] = {0};

  bool force_intra = false;
  int keyint = 0;
  int frames_since_key = 0;

  int bitrate = 128;  // kbit/s as set (before scaling)
  int64_t frame_number = 0;
  int frames_encoded = 0;
  int frames_skipped = 0;
  int last_size = 0;
  int last_type = 0;
  int stat1 = 0;
  int stat2 = 0;
  int ref_counter = 0;

  // Acknowledged references (application mode 257).
  int strength_index = 5;
  int strength_value = 2;
  int ack_ring[kAckRing] = {0};
  int ack_pos = 0;
  int ack_count = 0;
  int64_t newest_ack = -1;
  int64_t last_idr = -1;
  int64_t last_ack_ms = -1;
  bool ref_flag1 = false;
  bool connected = false;
  bool ack_mode = false;

  // Frame skipping.
  int skips_in_row = 0;
  bool skip_mode = false;
  bool skip_request = false;
  double vbv_level = 0;  // bits available in the wrapper's buffer model

  int64_t Now() { return clock->TimeInMilliseconds(); }
};

namespace {

bool AckMode(const AVCEncoderHandle* h) { return h->cfg->application_mode == kAvcAppMain; }

bool NoIdrMode(const AVCEncoderHandle* h) {
  return h->cfg->application_mode == kAvcAppMain || h->cfg->application_mode == kAvcAppLowPrivate;
}

int ScaledBitrate(const AVCEncoderHandle* h) {
  // x264 keeps the frame rate it was opened with; the bits per frame follow
  // the nominal rate when the bitrate is scaled by maximum / nominal.
  const double max = std::max(1.0f, h->max_fps);
  // For example, 300 kbit/s with maximum 15 and nominal 12 gives 375. x264 spends 375 / 15 = 25
  // kbit per frame, which is 300 / 12, so 12 frames a second really cost 300 kbit/s.
  const double nominal = std::max(1, h->nominal_fps);
  return std::max(1, static_cast<int>(h->bitrate * max / nominal));
}

// The VBV rate equals the target and the VBV size is one second of it, so the three values must
// move together.
void ApplyRate(AVCEncoderHandle* h) {
  const int scaled = ScaledBitrate(h);
  h->param.rc.i_bitrate = scaled;
  h->param.rc.i_vbv_max_bitrate = scaled;
  h->param.rc.i_vbv_buffer_size = scaled;
}

// Recomputes the rate from the current bitrate and nominal frame rate, then hands x264 the whole
// parameter block. A refusal is only traced, and encoding goes on.
void Reconfigure(AVCEncoderHandle* h) {
  if (h->enc == nullptr) return;
  ApplyRate(h);
  if (x264_encoder_reconfig(h->enc, &h->param) < 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, 0, "x264 reconfiguration refused");
  }
}

void SetNominal(AVCEncoderHandle* h, int fps) { h->nominal_fps = std::max(1, fps); }

void FillParams(AVCEncoderHandle* h) {
  const config_t& c = *h->cfg;
  x264_param_t& p = h->param;
  x264_param_default(&p);
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_I420;
  p.i_width = h->width;
  p.i_height = h->height;
  p.analyse.i_me_method = X264_ME_HEX;
  p.analyse.i_subpel_refine = 2;
  p.analyse.b_mixed_references = 0;
  p.analyse.i_trellis = 0;
  p.i_scenecut_threshold = 0;
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  // A requested I frame must stay an I frame: x264 turns it into an IDR
  // once the minimum key interval has passed.
  p.i_keyint_min = X264_KEYINT_MAX_INFINITE / 2 + 1;
  p.rc.b_mb_tree = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.f_vbv_buffer_init = 0.5f;
  p.i_frame_reference = c.application_mode == kAvcAppLowPrivate ? 1 : kStoreSize;
  // Without B frames and lookahead x264 returns each picture from the call that supplied it.
  // Reference invalidation after a loss also depends on this, because x264 refuses it when B
  // frames are enabled.
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.i_sync_lookahead = 0;
  // With constant-rate input x264 budgets bits from the frame rate given at open and not from
  // timestamps, which is what ScaledBitrate compensates for.
  p.b_vfr_input = 0;
  p.rc.f_qcompress = 0;
  p.analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
  // Both dimensions must reach 1280 x 720 for threading. Sliced threads split one picture among
  // workers, so they add no frame of delay as frame threads would.
  p.i_threads = (h->width < 1280 || h->height < 720) ? 1 : X264_THREADS_AUTO;
  p.b_sliced_threads = 1;
  p.rc.i_qp_max = c.max_qp > 0 ? c.max_qp : 51;
  // A minimum above the maximum is discarded and becomes 0, since x264 needs an ordered range.
  p.rc.i_qp_min = c.min_qp > p.rc.i_qp_max ? 0 : std::max(0, c.min_qp);
  p.b_annexb = 1;
  p.b_repeat_headers = 1;
  p.i_sps_id = h->sps_id;

  h->max_fps = c.max_framerate > 0 ? c.max_framerate : 15.0f;
  // The minimum is capped by the maximum, so the later clamps to this range are well formed. With
  // nothing configured the range is 1 to 15.
  h->min_fps = std::min(c.min_framerate > 0 ? c.min_framerate : 1.0f, h->max_fps);
  h->cur_fps = h->max_fps;
  h->measured_fps = h->max_fps;
  h->adaptive_max_fps = h->max_fps;
  SetNominal(h, static_cast<int>(c.reduced_rate ? 0.8f * h->max_fps : h->max_fps));
  p.i_fps_num = static_cast<uint32_t>(std::lround(h->max_fps * 1000));
  p.i_fps_den = 1000;
  // One timestamp tick lasts one frame at the maximum rate: at 15 fps the timebase is 1000 / 15000
  // of a second. A plain frame counter can therefore serve as the timestamp.
  p.i_timebase_num = p.i_fps_den;
  p.i_timebase_den = p.i_fps_num;
  h->bitrate = c.bitrate > 0 ? c.bitrate : 128;
  ApplyRate(h);
}

// Closes a running encoder first, so it also serves to reopen with changed parameters. On failure
// enc may still be open, because the header step can fail after a successful open; the caller has
// to deal with both cases.
int OpenX264(AVCEncoderHandle* h) {
  if (h->enc != nullptr) {
    x264_encoder_close(h->enc);
    h->enc = nullptr;
  }
  h->param.i_sps_id = h->sps_id;
  {
    // x264 makes its slice workers here, and they take this thread's
    // scheduling: at the encode thread's priority, so that the encode
    // thread, which waits for their slices, does not wait for threads the
    // rest of the machine can keep off the processor.
    ScopedThreadPriority encode_priority(kHighPriority);
    h->enc = x264_encoder_open(&h->param);
  }
  if (h->enc == nullptr) return -1;
  if (AckMode(h)) {
    // Keep the whole store but name one reference per P frame: the receiver
    // tracks exactly which picture each frame needs.
    x264_param_t active = h->param;
    active.i_frame_reference = 1;
    // The parameter block is replaced only when x264 accepted the change, since each later
    // reconfiguration sends this block again.
    if (x264_encoder_reconfig(h->enc, &active) == 0) h->param = active;
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  h->headers.clear();
  if (x264_encoder_headers(h->enc, &nals, &count) < 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
      h->headers.insert(h->headers.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
  }
  return 0;
}

int Open(AVCEncoderHandle** out, config_t* cfg, int width, int height, int sps_id) {
  // I420 chroma planes are half size in both directions, so odd dimensions are refused.
  if (out == nullptr || cfg == nullptr || width <= 0 || height <= 0 || (width & 1) ||
      (height & 1)) {
    return -1;
  }
  *out = nullptr;
  AVCEncoderHandle* h = new AVCEncoderHandle();
  h->cfg = cfg;
  h->clock = Clock::GetRealTimeClock();
  h->width = width;
  h->height = height;
  h->sps_id = sps_id;
  FillParams(h);
  // The averages start at the configured bitrate so that they do not have to climb from zero.
  h->short_br = static_cast<float>(h->bitrate);
  h->long_br = static_cast<float>(h->bitrate);
  // Half a second of bits, matching the half-full start given to x264's own VBV.
  h->vbv_level = 0.5 * h->bitrate * 1000.0;
  // The picture is allocated only after the encoder opened. On failure pic therefore holds nothing
  // to free, and only enc may need closing.
  if (OpenX264(h) < 0 || x264_picture_alloc(&h->pic, X264_CSP_I420, width, height) < 0) {
    if (h->enc != nullptr) x264_encoder_close(h->enc);
    delete h;
    return -1;
  }
  h->pic_allocated = true;
  // The limit is on area: 320 x 180 is exactly 57,600 and is denoised, while 320 x 240 is 76,800
  // and is not.
  if (cfg->denoise == 1 && width * height <= kDenoiseMaxPixels) {
    // Without the denoiser's buffers the frames are simply not denoised.
    h->denoiser = video_denoiser_init(width, height);
    if (h->denoiser != nullptr &&
        video_denoiser_set_strength(h->denoiser, 12, 6, 8, 6) < 0) {
      video_denoiser_destroy(h->denoiser);
      h->denoiser = nullptr;
    }
  }
  *out = h;
  return 0;
}

// ----- frame gate -----

bool LimitFrames(AVCEncoderHandle* h, int64_t now) {
  // T is the target frame interval in milliseconds. A picture closer than T / 2 to the last
  // admitted one is dropped and one later than T is admitted. Between these the windows below
  // decide. At 15 fps T is 66, so gaps under 33 drop and gaps over 66 pass.
  const int T = static_cast<int>(1000.0f / std::max(0.01f, h->cur_fps));
  bool drop = false;
  bool decided = false;
  // A requested intra picture is admitted whatever its timing, so the request is not delayed by
  // the gate.
  if (h->force_intra) {
    decided = true;
  } else {
    for (int i = 0; i < kHistory; ++i) {
      // Dropped pictures have interval 0 and are passed over, so the gap is measured from the last
      // admitted one.
      if (h->hist_time[i] != 0 && h->hist_interval[i] != 0) {
        const int64_t gap = now - h->hist_time[i];
        if (gap < T / 2) {
          drop = true;
          decided = true;
        } else if (gap > T) {
          decided = true;
        }
        break;
      }
    }
  }
  if (!decided) {
    // Tolerance of one interval at the measured input rate, which keeps ordinary arrival jitter
    // from deciding.
    const int e = h->measured_fps > 1 ? static_cast<int>(1000.0f / h->measured_fps) : T;
    for (int w : kWindows) {
      if (T > w) continue;
      int idx = -1;
      bool skip = false;
      for (int i = 0; i < kHistory; ++i) {
        // The history does not reach back over this window, so it gives no verdict.
        if (h->hist_time[i] == 0) {
          skip = true;
          break;
        }
        if (h->hist_time[i] < now - w) {
          idx = i;
          break;
        }
      }
      if (skip || idx <= 0) continue;
      int64_t sum = 0;
      for (int i = 0; i <= idx; ++i) sum += h->hist_interval[i];
      const int64_t g = now - h->hist_time[idx];
      // Admitted frame time is ahead of real time by more than the tolerance. With T and e both 66
      // and input every 33 ms, the 200 ms window reaches seven entries. If all were admitted, sum
      // is 462 and g is 231, and 462 > 297 drops the picture. A sum below g - e admits it, and
      // anything between tries the next longer window.
      if (sum > g + e) {
        drop = true;
        break;
      }
      if (sum < g - e) break;
    }
  }
  std::memmove(&h->hist_time[1], &h->hist_time[0], sizeof(h->hist_time[0]) * (kHistory - 1));
  std::memmove(&h->hist_interval[1], &h->hist_interval[0],
               sizeof(h->hist_interval[0]) * (kHistory - 1));
  // Recorded for dropped pictures too, because the measured rate below counts arrivals and not
  // admitted frames.
  h->hist_time[0] = now;
  h->hist_interval[0] = drop ? 0 : T;

  if (h->n >= h->max_fps) {
    for (int k = 1; k < kHistory; ++k) {
      if (h->hist_time[k] != 0 && now - h->hist_time[k] >= 1001) {
        // Entry k lies k intervals back: 31 intervals in 1023 ms give about 30.3 fps.
        h->measured_fps = static_cast<float>(k * 1000.0 / static_cast<double>(now - h->hist_time[k]));
        // The ceiling follows the input by at most 1 fps per picture. The uneven margins, 1 below
        // and 0.5 above, form a dead band that stops it from oscillating.
        if (h->measured_fps < h->adaptive_max_fps - 1) {
          h->adaptive_max_fps -= 1;
        } else if (h->measured_fps > h->adaptive_max_fps + 0.5f) {
          h->adaptive_max_fps = std::min(h->max_fps, h->adaptive_max_fps + 1);
        }
        const int before = h->nominal_fps;
        h->cur_fps = std::min(h->cur_fps, h->adaptive_max_fps);
        // Applied after the ceiling, so the minimum wins when the input is slower than it.
        h->cur_fps = std::max(h->cur_fps, h->min_fps);
        SetNominal(h, static_cast<int>(h->cur_fps));
        // The scaled bitrate depends on the nominal rate, so x264 must be told. Changes within the
        // same whole number need no call.
        if (before != h->nominal_fps) Reconfigure(h);
        break;
      }
    }
  }
  return drop;
}

// ----- frame-rate and resolution control -----

void FrameStep(AVCEncoderHandle* h, float q4) {
  // Frames skipped since the last step are charged first, then the recent QP moves the rate. From
  // 12 fps with two skips and q4 of 34, the result is 12 - 2 - 0.5 = 9.5, nominal 9. A q4 above 29
  // and up to 33 leaves the rate alone.
  h->cur_fps -= static_cast<float>(h->skips_since_step);
  h->skips_since_step = 0;
  if (q4 > 37) {
    h->cur_fps -= 1;
  } else if (q4 > 33) {
    h->cur_fps -= 0.5f;
  } else if (q4 > 29) {
  } else if (q4 > 25) {
    h->cur_fps += 0.5f;
  } else {
    h->cur_fps += 1;
  }
  h->cur_fps = std::max(h->min_fps, std::min(h->cur_fps, h->adaptive_max_fps));
  const int before = h->nominal_fps;
  SetNominal(h, static_cast<int>(h->cur_fps));
  if (before != h->nominal_fps) Reconfigure(h);
}

// Runs once for each coded picture. It updates the QP and bitrate averages, then lets the
// configured mode adjust the frame rate, raise a resize request, or both.
void FrameRateResolutionControl(AVCEncoderHandle* h, int type, int qp) {
  if (type == X264_TYPE_I || type == X264_TYPE_IDR) {
    h->n = 0;
    h->measured_fps = h->max_fps;
  }
  ++h->n;
  std::memmove(&h->qp_hist[1], &h->qp_hist[0], sizeof(int) * 7);
  h->qp_hist[0] = qp;
  h->qp_count = std::min(8, h->qp_count + 1);
  if (h->n <= 8) {
    int sum = 0;
    for (int i = 0; i < h->qp_count; ++i) sum += h->qp_hist[i];
    h->qp_avg = static_cast<float>(sum) / static_cast<float>(h->qp_count);
  } else {
    h->qp_avg = 0.98f * h->qp_avg + 0.02f * static_cast<float>(qp);
  }
  h->short_br = 0.98f * h->short_br + 0.02f * static_cast<float>(h->bitrate);
  h->long_br = 0.995f * h->long_br + 0.005f * static_cast<float>(h->bitrate);
  // A request stands for one coded picture only, so a caller has to read it after each encode.
  h->resize_request = 0;

  const int q4n = std::min(4, h->qp_count);
  int q4sum = 0;
  for (int i = 0; i < q4n; ++i) q4sum += h->qp_hist[i];
  const float q4 = static_cast<float>(q4sum) / static_cast<float>(std::max(1, q4n));
  const bool settled = h->n > 10 * h->adaptive_max_fps;

  switch (h->cfg->frame_rate_control_mode) {
    case kAvcFrcFull:
      if (h->n % 4 == 0) FrameStep(h, q4);
      if (settled) {
        // Full mode asks for a resize only when the frame rate is already at its limit: 2 for low
        // QP at the ceiling, 1 for high QP at the minimum.
        if (h->qp_avg < 25 && h->cur_fps > h->adaptive_max_fps - 0.4f) {
          h->resize_request = 2;
        } else if (h->qp_avg > 37 && h->cur_fps < h->min_fps + 0.4f) {
          h->resize_request = 1;
        }
      }
      break;
    case kAvcFrcResolution:
      if (settled) {
        if (h->qp_avg < 25) {
          h->resize_request = 2;
        } else if (h->qp_avg > 37) {
          h->resize_request = 1;
        }
      }
      break;
    case kAvcFrcExternal:
      if (h->n % 4 == 0) FrameStep(h, q4);
      // The caller's request waits here until the stream has settled, then is passed on once.
      if (settled && h->external_request != 0) {
        h->resize_request = h->external_request;
        h->external_request = 0;
      }
      break;
    default:
      break;
  }
}

// frame_number is the number of the next picture. With it at 20, frame 5 is still held and frame 4
// is not.
bool RefHeld(const AVCEncoderHandle* h, int64_t frame) {
  return frame >= 0 && h->frame_number - frame < kStoreSize;
}

// An IDR counts as acknowledged, which gives a baseline before the first acknowledgement arrives.
// The result is -1 when there is neither.
int64_t EffectiveAck(const AVCEncoderHandle* h) { return std::max(h->newest_ack, h->last_idr); }

// The mode stays on for 1000 ms after the latest acknowledgement even when the acknowledged frame
// has left the store.
void UpdateAckMode(AVCEncoderHandle* h, int64_t now) {
  h->ack_mode = AckMode(h) && (RefHeld(h, EffectiveAck(h)) ||
                               (h->last_ack_ms >= 0 && now - h->last_ack_ms <= 1000));
}

int WriteOut(uint8_t* out, size_t capacity, size_t* pos, const uint8_t* data, size_t size) {
  // Relies on pos never exceeding capacity. Comparing with the remaining space avoids an overflow
  // in pos + size.
  if (size > capacity - *pos) return -1;
  std::memcpy(out + *pos, data, size);
  *pos += size;
  return 0;
}

}  // namespace

// Starts a new SPS table, so ids given to earlier widths are forgotten. A size change that should
// keep them goes through AVCEncoder_Init_Resize.
int AVCEncoder_Init(AVCEncoderHandle** handle, config_t* cfg) {
  if (handle == nullptr || cfg == nullptr) return -1;
  std::memset(cfg->sps_width, 0, sizeof(cfg->sps_width));
  std::memset(cfg->sps_id, 0, sizeof(cfg->sps_id));
  cfg->sps_width[0] = cfg->width;
  cfg->sps_id[0] = 0;
  return Open(handle, cfg, cfg->width, cfg->height, 0);
}

int AVCEncoder_Init_Resize(AVCEncoderHandle** handle, config_t* cfg, int width, int height) {
  if (handle == nullptr || cfg == nullptr) return -1;
  int id = 0;
  int found = -1;
  int empty = -1;
  int largest = -1;
  for (int i = 0; i < kAvcSpsTableSize; ++i) {
    if (cfg->sps_width[i] == 0) {
      if (empty < 0) empty = i;
      // Empty entries hold id 0 from the clearing and must not take part in the search for the
      // largest id.
      continue;
    }
    largest = std::max(largest, cfg->sps_id[i]);
    if (cfg->sps_width[i] == width && found < 0) found = i;
  }
  if (found >= 0) {
    id = cfg->sps_id[found];
  } else if (empty >= 0) {
    // H.264 allows SPS ids 0 to 31. After 640 got id 0, a first switch to 320 gets 1, and going
    // back to 640 finds 0 again.
    id = std::min(31, largest + 1);
    cfg->sps_width[empty] = width;
    cfg->sps_id[empty] = id;
  }
  cfg->width = width;
  cfg->height = height;
  return Open(handle, cfg, width, height, id);
}

void AVCEncoder_SetClock(AVCEncoderHandle* handle, Clock* clock) {
  // Best set before the first picture, since the gate history and acknowledgement time hold
  // readings of the earlier clock.
  if (handle != nullptr) handle->clock = clock != nullptr ? clock : Clock::GetRealTimeClock();
}

int AVCEncoder_EncodeOneFrame(AVCEncoderHandle* h, uint8_t* out, size_t capacity,
                              const uint8_t* const planes[3], const int strides[3]) {
  if (h == nullptr || h->enc == nullptr || out == nullptr || planes == nullptr ||
      strides == nullptr) {
    return -1;
  }
  const int cw = (h->width + 1) / 2;
  const int ch = (h->height + 1) / 2;
  if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
      strides[0] < h->width || strides[1] < cw || strides[2] < cw) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Input picture width (%d) is greater than stride (%d)\n",
               h->width, std::min(strides[0], std::min(strides[1], strides[2]) * 2));
    return -1;
  }
  const int64_t now = h->Now();
  // A dropped picture returns before frame_number moves, so x264 sees consecutive timestamps.
  if (LimitFrames(h, now)) return 0;

  // The wrapper's own buffer model: a second of the bitrate, refilled at the
  // nominal rate, drained by each frame's bits.
  const double buffer_bits = std::max(1, h->bitrate) * 1000.0;
  // Refilled before the skip decision, so skipped pictures also let the level recover. At 300
  // kbit/s and nominal 12 each picture adds 25,000 bits, up to 300,000.
  h->vbv_level = std::min(buffer_bits, h->vbv_level + buffer_bits / std::max(1, h->nominal_fps));

  int type = X264_TYPE_AUTO;
  bool forced = false;
  if (h->force_intra) {
    type = X264_TYPE_I;
    forced = true;
  } else if (h->keyint > 0 && h->frames_since_key + 1 >= h->keyint) {
    type = NoIdrMode(h) ? X264_TYPE_I : X264_TYPE_IDR;
    forced = NoIdrMode(h);
  }
  if (h->frame_number == 0) {
    type = X264_TYPE_AUTO;  // x264 opens with an IDR
    forced = false;
  }
  // Only ordinary P candidates may be skipped. Intra pictures and the first picture always go to
  // the encoder.
  const bool p_frame = type == X264_TYPE_AUTO && h->frame_number > 0;
  if (p_frame) {
    bool skip = false;
    // In skip mode the caller's request alone decides and the buffer test is off.
    if (h->skip_mode) {
      skip = h->skip_request;
    } else if (h->cfg->reduced_rate && h->cur_fps > h->min_fps &&
               h->vbv_level / buffer_bits < 0.2 && h->skips_in_row < h->cfg->max_consecutive_skips) {
      skip = true;
    }
    if (skip) {
      ++h->skips_in_row;
      ++h->skips_since_step;
      ++h->frames_skipped;
      return 0;
    }
  }
  h->skips_in_row = 0;

  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  h->denoised_last = false;
  if (h->denoiser != nullptr) {
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? h->width : cw;
      const int rows = p == 0 ? h->height : ch;
      for (int r = 0; r < rows; ++r) {
        // The denoiser works in place, so it gets the handle's copy and the caller's planes stay
        // unchanged. Rows are copied singly because the strides can differ.
        std::memcpy(h->pic.img.plane[p] + r * h->pic.img.i_stride[p], planes[p] + r * strides[p],
                    static_cast<size_t>(w));
      }
    }
    // Fresh state per frame: the temporal part refers to the frame itself.
    video_denoiser_reset_history(h->denoiser);
    if (video_denoiser_denoise_i420(h->denoiser, h->pic.img.plane[0], h->pic.img.i_stride[0],
                                    h->pic.img.plane[1], h->pic.img.i_stride[1],
                                    h->pic.img.plane[2], h->pic.img.i_stride[2], h->width,
                                    h->height) == 0) {
      h->denoised_last = true;
    }
    for (int p = 0; p < 3; ++p) {
      in.img.plane[p] = h->pic.img.plane[p];
      in.img.i_stride[p] = h->pic.img.i_stride[p];
    }
  } else {
    for (int p = 0; p < 3; ++p) {
      // No copy is needed here: x264 reads the planes into its own frame during the call. The cast
      // only satisfies its non-const field.
      in.img.plane[p] = const_cast<uint8_t*>(planes[p]);
      in.img.i_stride[p] = strides[p];
    }
  }
  in.i_type = type;
  // The timestamp is the frame number, so acknowledged numbers can be passed directly to x264's
  // reference invalidation.
  in.i_pts = h->frame_number;

  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t pic_out;
  const int size = x264_encoder_encode(h->enc, &nals, &count, &in, &pic_out);
  if (size < 0) return -1;
  ++h->frame_number;
  // Cleared only once x264 took the picture. After an encoder error the request remains for the
  // next one.
  h->force_intra = false;
  if (size == 0 || count == 0) return 0;

  size_t pos = 0;
  const bool intra = pic_out.i_type == X264_TYPE_I || pic_out.i_type == X264_TYPE_IDR;
  if (forced && pic_out.i_type == X264_TYPE_I) {
    // A receiver can start at a requested I frame: parameter sets and a
    // recovery point go in front of it.
    if (WriteOut(out, capacity, &pos, h->headers.data(), h->headers.size()) < 0 ||
        WriteOut(out, capacity, &pos, kRecoveryPointSei, sizeof(kRecoveryPointSei)) < 0) {
      return -1;
    }
  }
  // x264 lays the payloads of all NAL units out back to back and returns their total size, so one
  // copy from the first covers the access unit.
  if (WriteOut(out, capacity, &pos, nals[0].p_payload, static_cast<size_t>(size)) < 0) return -1;

  h->last_type = pic_out.i_type;
  h->last_size = static_cast<int>(pos);
  ++h->frames_encoded;
  if (pic_out.i_type == X264_TYPE_IDR) h->last_idr = pic_out.i_pts;
  h->frames_since_key = intra ? 0 : h->frames_since_key + 1;
  // Charged with everything written, including added headers. The level may go below zero after a
  // large picture and is then paid back by later refills.
  h->vbv_level -= static_cast<double>(pos) * 8.0;
  // x264 stores the QP plus one because 0 stands for automatic.
  FrameRateResolutionControl(h, pic_out.i_type, pic_out.i_qpplus1 - 1);
  UpdateAckMode(h, now);
  return static_cast<int>(pos);
}

// Most cases only change handle state, and the common reconfiguration at the end makes it
// effective. Cases that return -1 leave before that step.
int AVCEncoder_SetParameters(AVCEncoderHandle* h, int id, int value, const int* list) {
  if (h == nullptr || h->enc == nullptr) return -1;
  switch (id) {
    case kAvcSetFecStrength:
      if (AckMode(h)) {
        h->strength_index = std::max(1, std::min(6, value));
        h->strength_value = kStrengthValues[h->strength_index - 1];
      }
      break;
    case kAvcSetAckList:
      if (AckMode(h)) {
        if (value < 0 || (value > 0 && list == nullptr)) return -1;
        // The ring holds 32: never read more of the caller's list than that.
        const int count = std::min(value, kAckRing);
        for (int i = 0; i < count; ++i) {
          const int number = list[i];
          // A number from the future or below zero is not ours: ignore it.
          if (number < 0 || number >= h->frame_number) continue;
          h->ack_ring[h->ack_pos] = number;
          h->ack_pos = (h->ack_pos + 1) % kAckRing;
          h->ack_count = std::min(kAckRing, h->ack_count + 1);
          // Acknowledgements may arrive out of order, so the newest only moves forward.
          if (number > h->newest_ack) h->newest_ack = number;
          h->last_ack_ms = h->Now();
        }
        UpdateAckMode(h, h->Now());
      }
      break;
    case kAvcSetForceIntra:
      h->force_intra = true;
      break;
    case kAvcSetRefFlag1:
      if (AckMode(h)) h->ref_flag1 = value != 0;
      break;
    case kAvcSetConnected:
      if (AckMode(h)) h->connected = value != 0;
      break;
    case kAvcSetRefCounterInc:
      ++h->ref_counter;
      break;
    case kAvcSetLossAfterAck:
      if (AckMode(h)) {
        const int64_t ack = EffectiveAck(h);
        if (RefHeld(h, ack)) {
          // x264 drops the given timestamp and everything after it. With frame_number 20 and ack
          // 17, frames 18 and 19 become unusable and the next P frame refers to 17 or older. When
          // the newest frame is itself acknowledged there is nothing to invalidate.
          if (ack + 1 < h->frame_number && x264_encoder_invalidate_reference(h->enc, ack + 1) < 0) {
            h->force_intra = true;
          }
        } else {
          h->force_intra = true;
        }
      }
      break;
    case kAvcSetBitrate: {
      // 0 would switch the buffer model off in x264: keep a 1 kbit/s floor.
      const int old = h->bitrate;
      h->bitrate = value > 0 ? value : 1;
      if (old > 0 && old != h->bitrate) {
        // Keeps the same relative fill: 150,000 of 300,000 bits becomes 75,000 of 150,000 when the
        // bitrate is halved.
        h->vbv_level = h->vbv_level * h->bitrate / old;
      }
      break;
    }
    case kAvcSetMaxFramerate: {
      const float fps = static_cast<float>(value);
      if (fps <= 0) return -1;
      // Kept in cfg for the next open. max_fps stays, because x264 keeps its opening rate. Opened
      // at 30 and set to 15, a 300 kbit/s stream is given to x264 as 600. A higher value does not
      // raise the running limits.
      h->cfg->max_framerate = fps;
      h->adaptive_max_fps = std::min(h->adaptive_max_fps, fps);
      h->cur_fps = std::min(h->cur_fps, fps);
      SetNominal(h, static_cast<int>(h->cur_fps));
      break;
    }
    case kAvcSetKeyInterval:
      // 0 turns periodic key pictures off.
      h->keyint = std::max(0, value);
      break;
    case kAvcSetVbvInit:
      h->param.rc.f_vbv_buffer_init = 0.5f;
      break;
    case kAvcSetSpeed: {
      x264_param_t& p = h->param;
      // Each case writes only the fields it lists, so earlier choices persist in the block. Value
      // 3 and unlisted values change nothing.
      switch (value) {
        case 0:
          p.b_cabac = 0;
          p.b_deblocking_filter = 0;
          p.analyse.inter = 0;
          p.analyse.b_transform_8x8 = 0;
          p.analyse.i_subpel_refine = 1;
          p.analyse.i_me_method = X264_ME_DIA;
          break;
        case 1:
          p.analyse.inter = 0;
          p.analyse.b_transform_8x8 = 0;
          p.analyse.i_subpel_refine = 1;
          p.analyse.i_me_method = X264_ME_DIA;
          break;
        case 2:
          p.analyse.i_subpel_refine = 1;
          p.analyse.inter = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB16x16 | X264_ANALYSE_BSUB16x16;
          p.analyse.i_me_method = X264_ME_DIA;
          break;
        case 4:
          p.analyse.i_subpel_refine = 3;
          break;
        case 5:
          p.analyse.i_subpel_refine = 11;
          p.analyse.b_fast_pskip = 0;
          // x264 lowers refinement 11 to 10 unless trellis is 2.
          p.analyse.i_trellis = 2;
          break;
        default:
          break;
      }
      break;
    }
    case kAvcSetFrameNumber:
      if (value < 0) return -1;
      h->frame_number = value;
      break;
    case kAvcSetStat1:
      h->stat1 = value;
      break;
    case kAvcSetStat2:
      h->stat2 = value;
      break;
    case kAvcSetShortBitrateAvg:
      h->short_br = static_cast<float>(value);
      break;
    case kAvcSetLongBitrateAvg:
      h->long_br = static_cast<float>(value);
      break;
    case kAvcSetResizeRequest:
      if (value == 1 || value == 2) h->external_request = value;
      break;
    case kAvcSetRefCounter:
      // Stored one lower than the value seen outside, and the getter adds it back: set 5,
      // increment once, read 6.
      h->ref_counter = value - 1;
      break;
    case kAvcSetSpsId: {
      const int id = std::max(0, std::min(31, value));
      if (id != h->sps_id) {
        h->sps_id = id;
        // x264 fixes the id at open: reopen while nothing was sent yet.
        if (h->frame_number == 0 && OpenX264(h) < 0) return -1;
      }
      break;
    }
    case kAvcSetSkipMode:
      h->skip_mode = value != 0;
      break;
    case kAvcSetFramerate100: {
      if (value <= 0) return -1;
      // In hundredths: 1250 gives 12.5 fps and a nominal rate of 12.
      h->cur_fps = static_cast<float>(value) / 100.0f;
      SetNominal(h, static_cast<int>(h->cur_fps));
      break;
    }
    case kAvcSetMinFramerate100:
      if (value <= 0) return -1;
      h->min_fps = std::min(h->max_fps, static_cast<float>(value) / 100.0f);
      break;
    case kAvcSetSkipRequest:
      h->skip_request = value != 0;
      break;
    default:
      break;
  }
  Reconfigure(h);
  return 0;
}

int AVCEncoder_GetParameters(AVCEncoderHandle* h, int id) {
  if (h == nullptr || h->enc == nullptr) return -1;
  switch (id) {
    case kAvcGetFrameNumber:
      // The number of the last coded picture, while frame_number is the next one. It is 0 both
      // before the first picture and after it.
      return static_cast<int>(h->frame_number > 0 ? h->frame_number - 1 : 0);
    case kAvcGetWidth:
      return h->width;
    case kAvcGetHeight:
      return h->height;
    case kAvcGetFramesEncoded:
      return h->frames_encoded;
    case kAvcGetFrameBytes:
      return h->last_size;
    case kAvcGetFramesSkipped:
      return h->frames_skipped;
    case kAvcGetFrameType:
      return h->last_type;
    case kAvcGetResizeRequest:
      return h->resize_request;
    case kAvcGetAckMode:
      return h->ack_mode ? 1 : 0;
    case kAvcGetStat1:
      return h->stat1;
    case kAvcGetStat2:
      return h->stat2;
    case kAvcGetKeptConfig:
      return h->sps_id;
    case kAvcGetShortBitrateAvg:
      return static_cast<int>(h->short_br);
    case kAvcGetLongBitrateAvg:
      return static_cast<int>(h->long_br);
    case kAvcGetQpAvg:
      return static_cast<int>(h->qp_avg + 0.5f);
    case kAvcGetRefCounter:
      return h->ref_counter + 1;
    case kAvcGetSpsId:
      return h->sps_id;
    default:
      return -1;
  }
}

int AVCEncoder_GetState(const AVCEncoderHandle* h, AVCEncoderState* s) {
  if (h == nullptr || s == nullptr) return -1;
  s->current_framerate = h->cur_fps;
  s->measured_framerate = h->measured_fps;
  s->adaptive_max_framerate = h->adaptive_max_fps;
  s->min_framerate = h->min_fps;
  s->qp_average = h->qp_avg;
  s->nominal_framerate = h->nominal_fps;
  // Read from the parameter block, so these are the scaled values and not the bitrate that was
  // set.
  s->x264_bitrate = h->param.rc.i_bitrate;
  s->vbv_max_rate = h->param.rc.i_vbv_max_bitrate;
  s->vbv_buffer = h->param.rc.i_vbv_buffer_size;
  s->fec_strength_index = h->strength_index;
  s->fec_strength_value = h->strength_value;
  s->ack_count = h->ack_count;
  s->newest_ack = static_cast<int>(h->newest_ack);
  s->active_refs = h->param.i_frame_reference;
  s->denoised_last = h->denoised_last ? 1 : 0;
  return 0;
}

int AVCEncoder_CopyX264Params(const AVCEncoderHandle* h, void* out) {
  if (h == nullptr || out == nullptr) return -1;
  // A shallow copy: out must have room for a whole x264_param_t, and pointers inside it are shared
  // with the handle.
  std::memcpy(out, &h->param, sizeof(h->param));
  return 0;
}

// Accepts null. cfg and clock are borrowed and are left alone.
void AVCEncoder_Release(AVCEncoderHandle* h) {
  if (h == nullptr) return;
  if (h->pic_allocated) x264_picture_clean(&h->pic);
  if (h->enc != nullptr) x264_encoder_close(h->enc);
  if (h->denoiser != nullptr) video_denoiser_destroy(h->denoiser);
  delete h;
}

}  // namespace KovraRTC
