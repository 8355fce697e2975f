/*
 * Decodes VP8 with libvpx and tracks how far damage from lost frames spreads. Decode signals
 * losses to libvpx, decodes, asks which references the frame read and wrote, and passes the
 * picture through ReturnFrame to the registered callback. intact_ carries one bit per reference
 * buffer from frame to frame and decides the quality of delta pictures; propagation_cnt_ counts
 * frames since an unrepaired loss. InitDecode and a callback must come before Decode, and
 * SetFrameNumber, where used, before the Decode of its frame. Copy builds a second decoder with
 * the same references.
 */
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"

#include <vpx/vp8.h>
#include <vpx/vp8dx.h>

#include <cstring>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

namespace {

// libvpx's decoder takes a deadline argument it does not use.
constexpr long kDecodeDeadline = 1;
// The values equal libvpx's own reference bits, so the masks it reports can be tested against
// intact_ directly.
constexpr int kRefLast = 1;
constexpr int kRefGolden = 2;
constexpr int kRefAlt = 4;
constexpr int kAllRefs = kRefLast | kRefGolden | kRefAlt;

bool IsKeyFrameData(const uint8_t* data, uint32_t length) {
  // Bit 0 of the frame tag is clear on key frames.
  return data != nullptr && length >= 3 && (data[0] & 0x01) == 0;
}

}  // namespace

VideoDecoder* VP8Decoder::Create() { return new VP8DecoderImpl(); }

VP8DecoderImpl::VP8DecoderImpl(Clock* clock) : clock_(clock), status_(BcManager::Instance()) {
  std::memset(&codec_, 0, sizeof(codec_));
  std::memset(&ext_, 0, sizeof(ext_));
  ext_.frameKind = -1;
}

VP8DecoderImpl::~VP8DecoderImpl() {
  inited_ = true;  // Release must run its steps
  Release();
}

// A null manager turns the reports off, since Report checks for it.
void VP8DecoderImpl::RegisterBcManager(BcManager* manager) {
  status_ = manager;
}

void VP8DecoderImpl::Report(bool good, int error) {
  if (status_ != nullptr) status_->OnDecodingResult(good, error);
}

int VP8DecoderImpl::Fail(int code) {
  Report(false, code);
  return code;
}

// Starts from scratch: Release drops the old context, the stored key frame and the reference image
// before a new context is made. If libvpx fails to start, decoder_ is emptied and inited_ stays
// false, so Decode refuses to run.
int32_t VP8DecoderImpl::InitDecode(const VideoCodec* inst, int32_t number_of_cores) {
  if (inst == nullptr) return -4;
  int ret = Release();
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "%s Release failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(inst), number_of_cores);
    return ret;
  }
  if (!decoder_) decoder_.reset(new vpx_codec_ctx_t);
  std::memset(decoder_.get(), 0, sizeof(vpx_codec_ctx_t));
  if (inst->codecType == kVideoCodecVP8) feedback_mode_ = inst->codecSpecific.VP8.feedbackMode;
  vpx_codec_dec_cfg_t cfg;
  cfg.threads = 1;
  cfg.w = 0;
  cfg.h = 0;
  // The mode bits stay with the wrapper; libvpx gets only its own flag.
  init_flags_ = g_tv_fec.load() ? kVp8InitPrivateMode : kVp8InitRtpMode;
  const vpx_codec_flags_t flags = postproc_ ? VPX_CODEC_USE_POSTPROC : 0;
  vpx_codec_err_t err = vpx_codec_dec_init(decoder_.get(), vpx_codec_vp8_dx(), &cfg, flags);
  if (err != VPX_CODEC_OK) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0,
               "%s vpx_codec_dec_init failed settings %p cores %d params %p %p %p %d error %d abi "
               "%d face size %u",
               "InitDecode", static_cast<const void*>(inst), number_of_cores,
               static_cast<void*>(decoder_.get()), static_cast<const void*>(vpx_codec_vp8_dx()),
               static_cast<void*>(&cfg), static_cast<int>(flags), static_cast<int>(err),
               VPX_DECODER_ABI_VERSION, static_cast<unsigned>(sizeof(vpx_codec_ctx_t)));
    decoder_.reset();
    return -3;
  }
  if (postproc_) {
    vp8_postproc_cfg_t ppcfg;
    ppcfg.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK;
    ppcfg.deblocking_level = 3;
    ppcfg.noise_level = 0;
    vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);
  }
  if (&codec_ != inst) codec_ = *inst;
  have_codec_ = true;
  // -1 means no unrepaired loss; from 0 upwards the value counts frames since one.
  propagation_cnt_ = -1;
  intact_ = 0;
  have_last_frame_number_ = false;
  have_frame_number_ = false;
  inited_ = true;
  return 0;
}

// The number serves one frame: Decode clears the flag once it has compared it, so a frame without
// a call here gets no number check.
void VP8DecoderImpl::SetFrameNumber(uint32_t frame_number) {
  next_frame_number_ = frame_number;
  have_frame_number_ = true;
}

int32_t VP8DecoderImpl::Decode(const EncodedImage& input_image, bool missing_frames,
                               const RTPFragmentationHeader* /*fragmentation*/,
                               const CodecSpecificInfo* info, int64_t /*render_time_ms*/) {
  if (!inited_ || decode_complete_callback_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Decoder: uninited");
    return Fail(-7);
  }
  if (input_image.buffer == nullptr && input_image.length > 0) {
    // An error return restarts a running count at 0, not at -1: the damaged state ends only with a
    // complete key frame or a new InitDecode or Reset.
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Decoder: null buffer");
    return Fail(-4);
  }
  if (postproc_ && info != nullptr && !mfqe_enabled_ && info->codecSpecific.VP8.temporalIdx > 0 &&
      info->codecSpecific.VP8.temporalIdx != 255) {
    vp8_postproc_cfg_t ppcfg;
    ppcfg.post_proc_flag = VP8_MFQE | VP8_DEBLOCK | VP8_DEMACROBLOCK;
    ppcfg.deblocking_level = 3;
    ppcfg.noise_level = 0;
    vpx_codec_control(decoder_.get(), VP8_SET_POSTPROC, &ppcfg);
    mfqe_enabled_ = true;
  }
  const bool key = IsKeyFrameData(input_image.buffer, input_image.length);
  if (!feedback_mode_) {
    // The private mode hands every frame over as a delta frame: the frame
    // tag says what it is.
    if ((input_image.frameType == kKeyFrame || key) && input_image.completeFrame) {
      propagation_cnt_ = -1;
    } else if ((!input_image.completeFrame || missing_frames) && propagation_cnt_ == -1) {
      propagation_cnt_ = 0;
    }
    // The frame that shows the loss counts as 1. Without a complete key frame or an error in
    // between, the 31st frame reaches 31, which is above the limit of 30 further down, so Decode
    // returns -1 instead of a picture and the count starts over.
    if (propagation_cnt_ >= 0) ++propagation_cnt_;
  }

  // A gap in the private-mode frame numbers or a reported loss: the frame
  // that would be "last" never arrived.
  bool gap = missing_frames;
  if (have_frame_number_) {
    // Any number but the successor is a gap: 9 after 7, but also 7 after 7.
    if (have_last_frame_number_ && next_frame_number_ != last_frame_number_ + 1) gap = true;
    last_frame_number_ = next_frame_number_;
    have_last_frame_number_ = true;
    have_frame_number_ = false;
  }
  // Only the bit of last is cleared, so a frame that predicts from golden or alternate alone can
  // still count as intact.
  if (gap) intact_ &= ~kRefLast;

  if (missing_frames) {
    // A null pointer with length 0 tells libvpx that a frame was lost, before the received one is
    // decoded.
    if (vpx_codec_decode(decoder_.get(), nullptr, 0, nullptr, kDecodeDeadline) != VPX_CODEC_OK) {
      if (propagation_cnt_ > 0) propagation_cnt_ = 0;
      Trace::Add(kTraceError, kTraceVideoCoding, 0,
                 "Decoder: vpx failed to decode one frame due to missed frames");
      return Fail(-1);
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_codec_get_frame(decoder_.get(), &iter);
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Decoder: frame missing, do not render");
  }

  if (decoder_->priv == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0,
               "Decoder: failed to decode one frame, decoder uninitialized");
    return Fail(-40);
  }
  const int64_t start = clock_->TimeInMilliseconds();
  const uint8_t* data = input_image.length == 0 ? nullptr : input_image.buffer;
  vpx_codec_err_t err =
      vpx_codec_decode(decoder_.get(), data, input_image.length, nullptr, kDecodeDeadline);
  if (err != VPX_CODEC_OK) {
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    if (err == VPX_CODEC_CORRUPT_FRAME) {
      intact_ &= ~kRefLast;
      Trace::Add(kTraceError, kTraceVideoCoding, 0, "Decoder: failed to decode one frame, reference lost");
    } else {
      Trace::Add(kTraceError, kTraceVideoCoding, 0, "Decoder: failed to decode one frame, code %d",
                 static_cast<int>(err));
    }
    return Fail(-1);
  }
  decode_time_ms_ += clock_->TimeInMilliseconds() - start;

  if (key && input_image.buffer != nullptr) {
    // Copy needs the latest key frame after this call has ended, so the bytes are copied and the
    // pointer is aimed at the decoder's own buffer. That buffer only grows here: a 9000-byte key
    // frame after one of 12000 has length 9000 and size 12000.
    last_keyframe_ = input_image;
    if (last_keyframe_buffer_.size() < input_image.length) {
      last_keyframe_buffer_.resize(input_image.length);
    }
    std::memcpy(last_keyframe_buffer_.data(), input_image.buffer, input_image.length);
    last_keyframe_.buffer = last_keyframe_buffer_.data();
    last_keyframe_.size = static_cast<uint32_t>(last_keyframe_buffer_.size());
    last_keyframe_.frameType = kKeyFrame;
  }

  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* img = vpx_codec_get_frame(decoder_.get(), &iter);

  // Which references this frame read and wrote, and whether it is intact.
  int used = 0, updated = 0, corrupted = 0;
  const bool queried = vpx_codec_control(decoder_.get(), VP8D_GET_LAST_REF_USED, &used) == VPX_CODEC_OK &&
                       vpx_codec_control(decoder_.get(), VP8D_GET_LAST_REF_UPDATES, &updated) == VPX_CODEC_OK &&
                       vpx_codec_control(decoder_.get(), VP8D_GET_FRAME_CORRUPTED, &corrupted) == VPX_CODEC_OK;
  bool intact;
  if (key) {
    intact = corrupted == 0;
    // A key frame rewrites all three references, so they share its state.
    intact_ = intact ? kAllRefs : 0;
  } else {
    // With last lost, intact_ is 6. A frame that used last (1) gives 1 & ~6 = 1 and is not intact;
    // if it updates golden, intact_ drops to 4. A frame that used only golden (2) gives 0 and is
    // intact; by updating last it brings intact_ from 6 back to 7.
    intact = queried && corrupted == 0 && (used & ~intact_ & kAllRefs) == 0;
    if (queried) {
      for (int bit : {kRefLast, kRefGolden, kRefAlt}) {
        if (updated & bit) intact_ = intact ? (intact_ | bit) : (intact_ & ~bit);
      }
    }
  }
  ext_.frameKind = key ? 0 : 1;
  // Here frameNumber holds a flag, 1 for an intact picture and 0 otherwise, not a number.
  ext_.frameNumber = intact ? 1 : 0;

  if (feedback_mode_) {
    if (key && !input_image.completeFrame) return Fail(-1);
    if (!queried) {
      if (propagation_cnt_ > 0) propagation_cnt_ = 0;
      return Fail(-1);
    }
    if (info != nullptr && info->codecSpecific.VP8.pictureId >= 0) {
      const uint64_t picture_id = static_cast<uint64_t>(info->codecSpecific.VP8.pictureId);
      // A corrupted picture is reported as decoded but not as a reference, and it is not
      // delivered: 2 comes back below.
      if ((updated & (kRefGolden | kRefAlt)) && !corrupted) {
        decode_complete_callback_->ReceivedDecodedReferenceFrame(picture_id);
      }
      decode_complete_callback_->ReceivedDecodedFrame(picture_id);
    }
    if (corrupted) return Fail(2);
  }
  if (propagation_cnt_ > 30) {
    propagation_cnt_ = 0;
    return Fail(-1);
  }
  // A delta frame must be intact to be good; one that is not is still delivered, with quality 2.
  const bool good = ext_.frameKind == 0 || ext_.frameNumber == 1;
  if (g_tv_fec.load()) Report(good, 0);
  const int quality = good ? 1 : 2;
  int ret = ReturnFrame(img, input_image.timeStamp, quality, input_image.rotation);
  if (ret < 0 && propagation_cnt_ > 0) propagation_cnt_ = 0;
  return ret;
}

namespace {

void CopyPlaneRows(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int row_bytes,
                   int rows) {
  // Equal strides allow one copy. The last row is cut to row_bytes so that nothing after it is
  // touched: 10 rows of 650 bytes at stride 656 make 656 * 9 + 650 = 6554 bytes. rows must be at
  // least 1, which ReturnFrame checks.
  if (src_stride == dst_stride) {
    std::memcpy(dst, src, static_cast<size_t>(src_stride) * (rows - 1) + row_bytes);
    return;
  }
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dst_stride, src + static_cast<size_t>(r) * src_stride,
                static_cast<size_t>(row_bytes));
  }
}

}  // namespace

// Returns 1 when there is no picture, -1 for an empty size or a frame that cannot be created, and
// otherwise what the callback returned.
int VP8DecoderImpl::ReturnFrame(const vpx_image_t* img, uint32_t timestamp, int quality,
                                int rotation) {
  if (img == nullptr) return 1;
  const int w = static_cast<int>(img->d_w);
  const int h = static_cast<int>(img->d_h);
  const int half_w = (w + 1) / 2;
  const int half_h = (h + 1) / 2;
  // libvpx's rows carry its 32-pixel borders on both sides (1344 bytes a
  // row at 1280 wide); only the picture is copied out, into rows padded
  // to 16 as the page's messages have them, so neither this copy nor the
  // one into the message moves the borders.
  const int stride_y = (w + 15) & ~15;
  // A width of 650 gives a luma stride of 656 and a chroma stride of 328, enough for the 325 bytes
  // of a chroma row.
  const int stride_uv = stride_y / 2;
  if (w <= 0 || h <= 0 || decoded_image_.CreateEmptyFrame(w, h, stride_y, stride_uv, stride_uv) != 0) {
    return -1;
  }
  CopyPlaneRows(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], decoded_image_.buffer(kYPlane),
                stride_y, w, h);
  CopyPlaneRows(img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U], decoded_image_.buffer(kUPlane),
                stride_uv, half_w, half_h);
  CopyPlaneRows(img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], decoded_image_.buffer(kVPlane),
                stride_uv, half_w, half_h);
  decoded_image_.set_timestamp(timestamp);
  decoded_image_.set_decodeQuality(quality);
  decoded_image_.set_rotation(rotation);
  int ret = decode_complete_callback_->Decoded(uid_, decoded_image_);
  if (ret != 0) return ret;
  // Recorded only after the callback has returned 0; Copy uses it to choose the format of
  // ref_frame_.
  image_format_ = img->fmt;
  return 0;
}

int32_t VP8DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decode_complete_callback_ = callback;
  return 0;
}

// The callback and codec_ are kept, so the decoder can be started again. If libvpx cannot destroy
// the context, -3 is returned early and decoder_, ref_frame_ and inited_ stay as they are.
int32_t VP8DecoderImpl::Release() {
  last_keyframe_buffer_.clear();
  last_keyframe_buffer_.shrink_to_fit();
  last_keyframe_ = EncodedImage();
  if (decoder_) {
    if (decoder_->priv != nullptr && vpx_codec_destroy(decoder_.get()) != VPX_CODEC_OK) return -3;
    decoder_.reset();
  }
  if (ref_frame_ != nullptr) {
    vpx_img_free(ref_frame_);
    ref_frame_ = nullptr;
  }
  inited_ = false;
  return 0;
}

int32_t VP8DecoderImpl::Reset() {
  if (!inited_) return -7;
  // The stored key frame survives a reset.
  EncodedImage key = last_keyframe_;
  // InitDecode calls Release, which empties the stored key frame, so it is saved first and put
  // back afterwards.
  std::vector<uint8_t> bytes = last_keyframe_buffer_;
  VideoCodec codec = codec_;
  InitDecode(&codec, 1);
  last_keyframe_ = key;
  last_keyframe_buffer_ = bytes;
  // The restored struct still holds the old address, whose storage Release gave up; it has to
  // follow the vector.
  last_keyframe_.buffer = last_keyframe_buffer_.empty() ? nullptr : last_keyframe_buffer_.data();
  propagation_cnt_ = -1;
  // The new context starts without MFQE, so Decode has to be able to switch it on again.
  mfqe_enabled_ = false;
  return 0;
}

int VP8DecoderImpl::GetDecodeTimeMs() {
  int t = static_cast<int>(decode_time_ms_);
  decode_time_ms_ = 0;
  return t;
}

// Returns a new decoder that the caller owns, or null when there is no init, no decoded picture or
// no stored key frame, or when a step fails. The callback and uid are not carried over.
VideoDecoder* VP8DecoderImpl::Copy() {
  if (!inited_ || decoded_image_.IsZeroSize() || last_keyframe_buffer_.empty()) return nullptr;
  VP8DecoderImpl* copy = new VP8DecoderImpl(clock_);
  // Set first because InitDecode reads it.
  copy->postproc_ = postproc_;
  if (copy->InitDecode(&codec_, 1) != 0) {
    delete copy;
    return nullptr;
  }
  // The key frame gives the new context its picture size and buffers; the references it leaves are
  // then replaced by the current ones.
  if (vpx_codec_decode(copy->decoder_.get(), last_keyframe_.buffer, last_keyframe_.length, nullptr,
                       kDecodeDeadline) != VPX_CODEC_OK) {
    delete copy;
    return nullptr;
  }
  // libvpx keeps its reference pictures in whole macroblocks and copies
  // them only into an image of that size: a picture size that is not a
  // multiple of 16 (360 lines, say) made it read and write past a
  // picture-sized image.
  const unsigned w = (static_cast<unsigned>(decoded_image_.width()) + 15) & ~15u;
  const unsigned h = (static_cast<unsigned>(decoded_image_.height()) + 15) & ~15u;
  if (ref_frame_ != nullptr &&
      (ref_frame_->d_w != w || ref_frame_->d_h != h || static_cast<int>(ref_frame_->fmt) != image_format_)) {
    vpx_img_free(ref_frame_);
    ref_frame_ = nullptr;
  }
  if (ref_frame_ == nullptr) {
    const vpx_img_fmt_t fmt = image_format_ > 0 ? static_cast<vpx_img_fmt_t>(image_format_) : VPX_IMG_FMT_I420;
    ref_frame_ = vpx_img_alloc(nullptr, fmt, w, h, 16);
    if (ref_frame_ == nullptr) {
      delete copy;
      return nullptr;
    }
  }
  const vpx_ref_frame_type_t types[] = {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME};
  for (vpx_ref_frame_type_t t : types) {
    vpx_ref_frame_t ref;
    ref.frame_type = t;
    // ref.img shares the planes of ref_frame_, so each reference has to be set in the copy before
    // the next one overwrites them.
    ref.img = *ref_frame_;
    if (vpx_codec_control(decoder_.get(), VP8_COPY_REFERENCE, &ref) != VPX_CODEC_OK ||
        vpx_codec_control(copy->decoder_.get(), VP8_SET_REFERENCE, &ref) != VPX_CODEC_OK) {
      delete copy;
      return nullptr;
    }
  }
  // Assigned after InitDecode, which has reset intact_ to 0 in the copy.
  copy->feedback_mode_ = feedback_mode_;
  copy->image_format_ = image_format_;
  copy->last_keyframe_ = last_keyframe_;
  copy->last_keyframe_buffer_ = last_keyframe_buffer_;
  // The copy's key frame must point into its own vector, or it would dangle once this decoder
  // drops its buffer.
  copy->last_keyframe_.buffer = copy->last_keyframe_buffer_.data();
  copy->intact_ = intact_;
  return copy;
}

}  // namespace KovraRTC
