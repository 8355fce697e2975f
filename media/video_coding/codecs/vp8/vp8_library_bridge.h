// What the system needs of its VP8 encoder library beyond stock libvpx,
// played through libvpx's ordinary API: the small-picture denoiser, the
// private mode's per-size buffer and quantiser limits, rate and frame-rate
// targets from the per-frame record, references restricted to frames the
// receivers confirmed, the frame reports and the four-frame evaluation.
// One bridge per encoder context; it owns the libvpx context.
#pragma once

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <map>

#include "media/video_coding/codecs/denoiser/video_denoiser.h"
#include "media/video_coding/codecs/vp8/codec_context_extension.h"

namespace KovraRTC {

class Vp8LibraryBridge {
 public:
  // Reference buffers of a VP8 encoder.
  enum Slot { kLast = 0, kGolden = 1, kAltRef = 2 };

  Vp8LibraryBridge();
  ~Vp8LibraryBridge();
  Vp8LibraryBridge(const Vp8LibraryBridge&) = delete;
  Vp8LibraryBridge& operator=(const Vp8LibraryBridge&) = delete;

  // flags: libvpx's own flags plus the kVp8Init* bits (kept here).
  vpx_codec_err_t Init(const vpx_codec_enc_cfg_t* cfg, long flags);
  bool initialized() const { return initialized_; }
  vpx_codec_err_t Destroy();
  // A control kept so that a re-created context gets it again.
  vpx_codec_err_t Control(int id, int value);
  // Applies cfg; a size above the one the context was made for re-creates
  // the context (frame numbers and reports kept). Any size change makes the
  // next frame a key frame.
  vpx_codec_err_t ConfigSet(const vpx_codec_enc_cfg_t* cfg);
  // Encodes one picture. now_ms is the wrapper's clock (used by the private
  // mode's reference updates). The image's planes are denoised in place for
  // small pictures.
  vpx_codec_err_t Encode(vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
                         vpx_enc_frame_flags_t flags, unsigned long deadline, int64_t now_ms);
  // Packets of the last encode call (may be walked more than once).
  const vpx_codec_cx_pkt_t* GetCxData(vpx_codec_iter_t* iter);
  vpx_codec_ctx_t* context() { return &ctx_; }
  const char* LastError();

  CodecContextExtension& ext() { return ext_; }
  bool private_mode() const { return (flags_ & kVp8InitPrivateMode) != 0; }

  // A receiver reported frame_number as not decoded. A loss after the newest
  // confirmed reference makes the next frame a refresh from it.
  void ReportBadFrame(uint32_t frame_number);

  // Read-outs for the wrapper and tests.
  double buffer_level() const { return buffer_level_; }
  int worst_quantizer() const { return limits_worst_q_; }
  int denoised_frames() const { return denoised_frames_; }
  unsigned long last_duration() const { return last_duration_; }
  const vpx_codec_enc_cfg_t& applied_config() const { return cfg_; }
  uint32_t slot_frame(Slot s) const { return slot_frame_[s]; }
  int confirmed_slot() const { return confirmed_slot_; }

 private:
  vpx_codec_err_t Recreate(const vpx_codec_enc_cfg_t* cfg);
  void Denoise(vpx_image_t* img);
  vpx_codec_err_t ApplyPrivateLimits(int area);
  int PrivateReferenceFlags(vpx_enc_frame_flags_t wrapper_flags, int64_t now_ms, bool* refresh,
                            int* updated_slot);
  void TakeAcknowledgements();
  void AfterEncode(bool refresh, int updated_slot, bool updates_last, int area);

  vpx_codec_ctx_t ctx_;
  vpx_codec_enc_cfg_t cfg_;
  bool initialized_ = false;
  long flags_ = 0;
  unsigned initial_width_ = 0;
  unsigned initial_height_ = 0;
  bool force_key_ = false;
  std::map<int, int> controls_;
  CodecContextExtension ext_;

  Hqdn3dContext* denoiser_ = nullptr;
  int denoised_frames_ = 0;

  // Private mode.
  int limits_worst_q_ = 0;
  int limits_buffer_bits_ = 0;
  double buffer_level_ = 0;
  bool level_started_ = false;
  vpx_codec_pts_t private_pts_ = 0;
  unsigned long last_duration_ = 0;
  uint32_t slot_frame_[3] = {0, 0, 0};
  bool slot_valid_[3] = {false, false, false};
  int confirmed_slot_ = -1;
  uint32_t confirmed_frame_ = 0;
  int64_t last_slot_update_ms_ = 0;
  uint32_t newest_bad_frame_ = 0;
  bool bad_reported_ = false;
  uint32_t last_refresh_frame_ = 0;
  uint32_t last_anchor_frame_ = 0;  // the last key or refresh frame
  bool previous_forced_key_ = false;
  // Input times of the last 15 frames (ms), newest last.
  int64_t input_times_[15] = {0};
  int input_count_ = 0;
};

}  // namespace KovraRTC
