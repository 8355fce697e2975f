/*
 * Wraps libavcodec's H.264 decoder in a small handle API and builds the AVDecoder class on top of
 * it. Each unit passed to Decode gets a verdict from the parser on whether its references are
 * held, then goes to the library. A picture that comes out is matched to its verdict by unit index
 * and is handed to the callback only if both parser and library accept it. Results go to the
 * back-channel manager when one is set. InitDecode must succeed and a callback must be registered
 * before Decode accepts units.
 */
#include "media/video_coding/codecs/h264/avc_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <deque>

#include "media/base/system/trace/trace.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

// Owns the libavcodec objects for one decoder. The pointers start null, so a partly built handle
// can go through AVCDecoder_Release. next_pts numbers the packets, and draining is true from the
// end-of-stream packet until the next flush.
struct AVCDecoderHandle {
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next_pts = 0;
  bool draining = false;
};

namespace {
int FillRecord(AVCDecoderHandle* h, AVCDecodeRecord* record);
}  // namespace

// Returns 1 with *handle set, or 0 with *handle null after freeing whatever had been allocated.
int AVCDecoder_Init(AVCDecoderHandle** handle) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  AVCDecoderHandle* h = new AVCDecoderHandle();
  h->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (h->codec != nullptr) h->context = avcodec_alloc_context3(h->codec);
  h->frame = av_frame_alloc();
  h->packet = av_packet_alloc();
  if (h->context != nullptr) {
    // No frame threads: one packet in, at most one picture out, no delay
    // beyond what the stream's own reordering asks for.
    h->context->thread_count = 1;
  }
  if (h->context == nullptr || h->frame == nullptr || h->packet == nullptr ||
      avcodec_open2(h->context, h->codec, nullptr) < 0) {
    AVCDecoder_Release(h);
    return 0;
  }
  *handle = h;
  return 1;
}

// Returns 1 when record holds a picture, 0 when the library has none to give yet, and -1 on error.
int AVCDecoder_DecodeOneFrame(AVCDecoderHandle* h, const uint8_t* data, int length,
                              AVCDecodeRecord* record) {
  if (h == nullptr || record == nullptr || length <= 0 || data == nullptr) return -1;
  // After the end-of-stream packet libavcodec takes no more input until it is flushed. Pictures
  // not yet drained are discarded here.
  if (h->draining) {
    avcodec_flush_buffers(h->context);
    h->draining = false;
  }
  av_packet_unref(h->packet);
  // The input is copied because the library may read past the end of the data, and av_new_packet
  // allocates the padding this needs.
  if (av_new_packet(h->packet, length) < 0) return -1;
  std::memcpy(h->packet->data, data, static_cast<size_t>(length));
  // The pts is a plain counter, not a time. It comes back on the picture, and Deliver compares it
  // with the index taken from unit_index_, so the two counters must advance together.
  h->packet->pts = h->next_pts++;
  int rc = avcodec_send_packet(h->context, h->packet);
  if (rc < 0 && rc != AVERROR(EAGAIN)) return -1;
  av_frame_unref(h->frame);
  rc = avcodec_receive_frame(h->context, h->frame);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
  if (rc < 0) return -1;
  return FillRecord(h, record);
}

// Returns one held-back picture per call, so callers repeat it while it returns 1. The null packet
// that starts draining is sent once. When nothing is left, the flush makes the decoder ready for
// new units.
int AVCDecoder_Drain(AVCDecoderHandle* h, AVCDecodeRecord* record) {
  if (h == nullptr || record == nullptr) return -1;
  if (!h->draining) {
    if (avcodec_send_packet(h->context, nullptr) < 0) return -1;
    h->draining = true;
  }
  av_frame_unref(h->frame);
  const int rc = avcodec_receive_frame(h->context, h->frame);
  if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN)) {
    avcodec_flush_buffers(h->context);
    h->draining = false;
    return 0;
  }
  if (rc < 0) return -1;
  return FillRecord(h, record);
}

namespace {

// The planes point into the handle's frame and are not copied. They stay valid only until the next
// decode, drain or release on this handle.
int FillRecord(AVCDecoderHandle* h, AVCDecodeRecord* record) {
  record->planes[0] = h->frame->data[0];
  record->planes[1] = h->frame->data[1];
  record->planes[2] = h->frame->data[2];
  record->strides[0] = h->frame->linesize[0];
  record->strides[1] = h->frame->linesize[1];
  record->strides[2] = h->frame->linesize[2];
  record->width = h->frame->width;
  record->height = h->frame->height;
  record->coded_picture_number = static_cast<int>(h->frame->pts);
  record->picture_type = static_cast<int>(h->frame->pict_type);
  // The pixel format counts too: Deliver assumes three planes with chroma at half height, which
  // holds for these two formats.
  record->decodable = h->frame->decode_error_flags == 0 &&
                      (h->frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 &&
                      (h->frame->format == AV_PIX_FMT_YUV420P ||
                       h->frame->format == AV_PIX_FMT_YUVJ420P);
  return 1;
}

}  // namespace

void AVCDecoder_Release(AVCDecoderHandle* h) {
  if (h == nullptr) return;
  avcodec_free_context(&h->context);
  av_frame_free(&h->frame);
  av_packet_free(&h->packet);
  delete h;
}

AVDecoder::AVDecoder(Clock* clock) : clock_(clock), status_(BcManager::Instance()) {
  std::memset(&codec_, 0, sizeof(codec_));
  std::memset(&record_, 0, sizeof(record_));
}

AVDecoder::~AVDecoder() { Release(); }

// Replaces the default manager set in the constructor. Null turns result reporting off.
void AVDecoder::RegisterBcManager(BcManager* manager) { status_ = manager; }

int32_t AVDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return 0;
}

int32_t AVDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  if (settings == nullptr) return -4;
  // The settings are stored before Release, and copying is skipped when the caller passes codec_
  // itself.
  if (&codec_ != settings) codec_ = *settings;
  const int32_t ret = Release();
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "%s Release failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(settings), number_of_cores);
    return ret;
  }
  // A decoder that did not open must not be reported as ready.
  if (AVCDecoder_Init(&handle_) != 1) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "%s H.264 decoder failed to open", "InitDecode");
    return -3;
  }
  parser_.reset(new Parser_264());
  next_frame_id_ = 0;
  unit_index_ = 0;
  verdicts_.clear();
  inited_ = true;
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "Finish init decoder.");
  return 0;
}

int32_t AVDecoder::Release() {
  AVCDecoder_Release(handle_);
  handle_ = nullptr;
  parser_.reset();
  if (inited_) Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "Destroy decoder.");
  inited_ = false;
  return 0;
}

int32_t AVDecoder::Reset() {
  if (!inited_) return -7;
  // A local copy keeps the settings passed to InitDecode separate from the member it writes.
  const VideoCodec codec = codec_;
  return InitDecode(&codec, 1);
}

// Returns the time accumulated since the previous call and clears it: units taking 4, 6 and 5 ms
// give 15, and an immediate second call gives 0.
int AVDecoder::GetDecodeTimeMs() {
  const int ms = static_cast<int>(decode_time_ms_);
  decode_time_ms_ = 0;
  return ms;
}

int32_t AVDecoder::Fail(int32_t code) {
  if (status_ != nullptr) status_->OnDecodingResult(false, code);
  return code;
}

int32_t AVDecoder::Decode(const EncodedImage& image, bool /*missing_frames*/,
                          const RTPFragmentationHeader* /*fragmentation*/,
                          const CodecSpecificInfo* info, int64_t /*render_time_ms*/) {
  if (image.buffer == nullptr) return Fail(-4);
  if (callback_ == nullptr) return Fail(-7);
  if (image.length == 0 || !image.completeFrame) return Fail(-4);
  if (!inited_ || handle_ == nullptr) return Fail(-7);
  // A size of 0 skips this check.
  if (image.length > image.size && image.size != 0) return Fail(-4);

  // The private-mode frame number names the picture for the reference ids
  // the sender writes in its SEI; without one, units are counted.
  uint32_t frame_id = next_frame_id_++;
  if (info != nullptr && info->codecType == kVideoCodecH264) {
    frame_id = info->codecSpecific.H264.frame_num;
  }
  const int length = static_cast<int>(image.length);
  // Verdicts wait for their picture: a stream with reordering hands out a
  // picture some units later.
  verdicts_.push_back({unit_index_++,
                       parser_->IsDecodable(image.buffer, length, static_cast<int>(frame_id)),
                       image.timeStamp, image.rotation});
  while (verdicts_.size() > 32) verdicts_.pop_front();

  // Only the library call is timed; the parser's work above is left out.
  const int64_t start = clock_->TimeInMilliseconds();
  const int rc = AVCDecoder_DecodeOneFrame(handle_, image.buffer, length, &record_);
  decode_time_ms_ += clock_->TimeInMilliseconds() - start;

  if (rc == 1) return Deliver();
  return Fail(-1);
}

int32_t AVDecoder::Deliver() {
  // This is the packet's pts. With reordering, units 0, 1, 2 may come out as 0, 2, 1, so the
  // search covers the whole queue and erases just the match. A verdict already pushed out by the
  // limit of 32 is not found, and its picture is reported as failed.
  const int64_t unit = record_.coded_picture_number;
  // Pictures leave in display order, not in the order their units came.
  auto it = verdicts_.begin();
  while (it != verdicts_.end() && it->unit != unit) ++it;
  if (it == verdicts_.end()) return Fail(-1);
  const Pending pending = *it;
  verdicts_.erase(it);
  // Shown only when the parser found the references held and the library
  // flagged no error: a picture built on a lost reference is withheld.
  if (!pending.held || !record_.decodable) return Fail(-1);
  // Chroma height rounds up, so an odd height of 5 gives 3 chroma rows.
  const int ch = (record_.height + 1) / 2;
  if (decoded_image_.CreateFrame(record_.strides[0] * record_.height, record_.planes[0],
                                 record_.strides[1] * ch, record_.planes[1],
                                 record_.strides[2] * ch, record_.planes[2], record_.width,
                                 record_.height, record_.strides[0], record_.strides[1],
                                 record_.strides[2]) < 0) {
    return Fail(-1);
  }
  if (status_ != nullptr) status_->OnDecodingResult(record_.picture_type == AV_PICTURE_TYPE_I, 0);
  decoded_image_.set_timestamp(pending.timestamp);
  decoded_image_.set_rotation(pending.rotation);
  callback_->Decoded(uid_, decoded_image_);
  return 0;
}

// Deliver's result is ignored, so a withheld picture does not stop the ones behind it.
void AVDecoder::FlushRemainmingFrames() {
  if (!inited_ || handle_ == nullptr || callback_ == nullptr) return;
  while (AVCDecoder_Drain(handle_, &record_) == 1) Deliver();
}

}  // namespace KovraRTC
