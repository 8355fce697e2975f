/*
 * Encodes planar or texture frames with a hardware compression session and hands finished H.264
 * units to a registered callback. Encode brings the picture into an NV12 pixel buffer and submits
 * it with a heap-allocated record; the session's output function unpacks that record into
 * OnEncodedFrame, which swaps length prefixes for start codes, lets the parser insert SEI and
 * delivers the result. InitEncode and RegisterEncodeCompleteCallback have to come before Encode,
 * which creates the session on first use. The callback pointer, the statistics and both stream
 * buffers are shared between the caller's and the session's thread under lock_.
 */
#include "media/video_coding/codecs/h264/hardware/h264_video_toolbox_encoder.h"

#include <libyuv/convert_from.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_processing/texture_video_frame.h"

namespace KovraRTC {

namespace {

namespace vt = video_toolbox;

constexpr uint8_t kAnnexBHeader[4] = {0, 0, 0, 1};

// What travels with a frame through the session.
struct FrameRecord {
  // Not owned. The encoder has to outlive its pending outputs, because CompressionOutput calls
  // through this pointer.
  H264VideoToolboxEncoder* encoder;
  CodecSpecificInfo info;
  // Size of the submitted buffer, which for a scaled texture differs from the frame's own size.
  int width;
  int height;
  int64_t render_time_ms;
  uint32_t timestamp;
};

// Takes the status of a SetProperty call made in the argument list, so the property is set whether
// or not anything is logged. A refused property is reported and configuration goes on with the
// next one.
void LogPropertyFailure(const char* key, const std::string& value, vt::Status status) {
  if (status != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "VTSessionSetProperty failed to set: %s to %s: %d",
               key, value.c_str(), status);
  }
}

// Output function given to the session. The encoder is reached through the per-frame record, so
// the context argument is not needed.
void CompressionOutput(void* /*context*/, void* source_ref, vt::Status status, uint32_t flags,
                       vt::SampleBuffer* sample) {
  // Takes over the record that Encode allocated, so it is freed on every path out of here,
  // including failed and dropped frames.
  std::unique_ptr<FrameRecord> record(static_cast<FrameRecord*>(source_ref));
  if (!record) return;
  record->encoder->OnEncodedFrame(status, flags, sample, record->info, record->width, record->height,
                                  record->render_time_ms, record->timestamp);
}

// Fills a pool buffer from the three planes: Y is copied to plane 0, U and V are interleaved into
// plane 1. On false the buffer still belongs to the caller, who releases it.
bool CopyVideoFrameToPixelBuffer(const I420VideoFrame& frame, vt::PixelBuffer* buffer) {
  // No scaling happens for planar frames: I420ToNV12 below writes frame.width() by frame.height()
  // samples, so a smaller buffer would be overrun.
  if (buffer->WidthOfPlane(0) != frame.width() || buffer->HeightOfPlane(0) != frame.height()) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Video Toolbox Hardware Encode Size Error!");
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Encoder size: %d  %d", buffer->WidthOfPlane(0),
               buffer->HeightOfPlane(0));
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Frame size: %d  %d", frame.width(), frame.height());
    return false;
  }
  const vt::Status lock = buffer->LockBaseAddress(false);
  if (lock != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to lock base address: %d", lock);
    return false;
  }
  // Rows are addressed by each side's own stride, since pool buffers may pad their rows.
  const int rc = libyuv::I420ToNV12(
      frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane), frame.stride(kUPlane),
      frame.buffer(kVPlane), frame.stride(kVPlane), buffer->BaseAddressOfPlane(0),
      buffer->BytesPerRowOfPlane(0), buffer->BaseAddressOfPlane(1), buffer->BytesPerRowOfPlane(1),
      frame.width(), frame.height());
  // Unlocked before rc is examined, so a failed conversion does not leave the buffer locked.
  buffer->UnlockBaseAddress();
  if (rc != 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Error converting I420 VideoFrame to NV12 :%d", rc);
    return false;
  }
  return true;
}

// A texture frame's pixel buffer for the session: the texture's own buffer
// when it has the session's size (no copy), else the texture scaled into a
// buffer of the pool. The result is retained for the caller.
vt::PixelBuffer* TexturePixelBuffer(const I420VideoFrame& frame, vt::PixelBufferPool* pool) {
  vt::PixelBuffer* src = static_cast<vt::PixelBuffer*>(frame.native_handle()->GetHandle());
  if (src == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Texture frame without a pixel buffer");
    return nullptr;
  }
  // A pool buffer is made even when the texture is later used directly, because its dimensions
  // tell the session's size.
  vt::PixelBuffer* dst = nullptr;
  const vt::Status created = pool->CreatePixelBuffer(&dst);
  if (created != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to create pixel buffer: %d", created);
    return nullptr;
  }
  if (src->WidthOfPlane(0) == dst->WidthOfPlane(0) && src->HeightOfPlane(0) == dst->HeightOfPlane(0)) {
    // The unused pool buffer goes back, and the texture's buffer gains a reference so that Encode
    // can release either result in the same way.
    dst->Release();
    src->Retain();
    return src;
  }
  // The source is locked with true because it is only read, the destination with false because it
  // is written.
  src->LockBaseAddress(true);
  dst->LockBaseAddress(false);
  const int rc = libyuv::NV12Scale(src->BaseAddressOfPlane(0), src->BytesPerRowOfPlane(0),
                                   src->BaseAddressOfPlane(1), src->BytesPerRowOfPlane(1),
                                   src->WidthOfPlane(0), src->HeightOfPlane(0),
                                   dst->BaseAddressOfPlane(0), dst->BytesPerRowOfPlane(0),
                                   dst->BaseAddressOfPlane(1), dst->BytesPerRowOfPlane(1),
                                   dst->WidthOfPlane(0), dst->HeightOfPlane(0), libyuv::kFilterBilinear);
  dst->UnlockBaseAddress();
  src->UnlockBaseAddress();
  // On failure the pool buffer is released here, as the caller gets nullptr and has nothing to
  // release.
  if (rc != 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Error scaling texture %dx%d to %dx%d: %d",
               src->WidthOfPlane(0), src->HeightOfPlane(0), dst->WidthOfPlane(0),
               dst->HeightOfPlane(0), rc);
    dst->Release();
    return nullptr;
  }
  return dst;
}

}  // namespace

// Rewrites length-prefixed NAL units with start codes. With 4-byte prefixes, 00 00 00 02 65 88
// becomes 00 00 00 01 65 88, listed as offset 4, length 2: table entries leave out the start code.
// For a key frame with a 10-byte SPS and a 4-byte PPS, the entries begin at 4 and 18 and the first
// slice at 26.
bool H264CMSampleBufferToAnnexBBuffer(vt::SampleBuffer* sample, bool is_keyframe,
                                      std::vector<uint8_t>* annexb,
                                      std::unique_ptr<RTPFragmentationHeader>* header) {
  // Reset before any check, so a caller that gets false holds no table from an earlier sample.
  if (header != nullptr) header->reset();
  if (sample == nullptr || annexb == nullptr) return false;
  vt::FormatDescription* description = sample->GetFormatDescription();
  if (description == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to get sample buffer's description.");
    return false;
  }
  size_t count = 0;
  int length_size = 0;
  // One query yields both the number of parameter sets and the prefix size. Sizes outside 1..4 are
  // refused, as the walk below relies on them to advance.
  if (description->GetH264ParameterSetAtIndex(0, nullptr, nullptr, &count, &length_size) != vt::kNoErr ||
      length_size < 1 || length_size > 4) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to get parameter set.");
    return false;
  }
  // Previous content is dropped, so the offsets recorded below count from the start of this unit.
  annexb->clear();
  std::vector<size_t> offsets, sizes;
  // Parameter sets live in the format description and not in the sample data, so they are written
  // in front of a key frame to let a decoder start there.
  if (is_keyframe) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (description->GetH264ParameterSetAtIndex(i, &data, &size, nullptr, nullptr) != vt::kNoErr) {
        Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to get parameter set.");
        return false;
      }
      annexb->insert(annexb->end(), kAnnexBHeader, kAnnexBHeader + 4);
      offsets.push_back(annexb->size());
      sizes.push_back(size);
      annexb->insert(annexb->end(), data, data + size);
    }
  }
  const std::vector<uint8_t>& block = sample->GetDataBuffer();
  size_t pos = 0;
  // Needs a whole prefix to go on; fewer trailing bytes than that are ignored. The condition also
  // keeps pos within the block, so the subtraction in the length check cannot wrap.
  while (pos + static_cast<size_t>(length_size) <= block.size()) {
    size_t len = 0;
    // Prefixes are big-endian: 00 00 01 02 gives 258.
    for (int i = 0; i < length_size; ++i) len = (len << 8) | block[pos + i];
    pos += static_cast<size_t>(length_size);
    // A length past the end of the block ends the walk.
    if (len > block.size() - pos) break;
    annexb->insert(annexb->end(), kAnnexBHeader, kAnnexBHeader + 4);
    offsets.push_back(annexb->size());
    sizes.push_back(len);
    annexb->insert(annexb->end(), block.begin() + static_cast<long>(pos),
                   block.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  if (header != nullptr) {
    header->reset(new RTPFragmentationHeader());
    (*header)->VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(offsets.size()));
    for (size_t i = 0; i < offsets.size(); ++i) {
      (*header)->fragmentationOffset[i] = static_cast<uint32_t>(offsets[i]);
      (*header)->fragmentationLength[i] = static_cast<uint32_t>(sizes[i]);
      (*header)->fragmentationTimeDiff[i] = 0;
      (*header)->fragmentationPlType[i] = 0;
    }
  }
  return true;
}

H264VideoToolboxEncoder::H264VideoToolboxEncoder(int stream_index) : stream_index_(stream_index) {}

H264VideoToolboxEncoder::~H264VideoToolboxEncoder() { DestroyCompressionSession(); }

int32_t H264VideoToolboxEncoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t) {
  // A null or zero-sized setting is refused before any member changes, so an earlier configuration
  // stays in force.
  if (settings == nullptr || settings->width == 0 || settings->height == 0) return -4;
  width_ = settings->width;
  height_ = settings->height;
  // At least 1, because the frame rate later divides 1000 in Encode.
  max_framerate_ = std::max<int>(1, settings->maxFramerate);
  framerate_ = max_framerate_;
  key_frame_interval_ = settings->codecSpecific.H264.keyFrameInterval;
  // The codec settings carry kbit/s, the session takes bit/s.
  target_bitrate_bps_ = settings->startBitrate * 1000;
  encoder_bitrate_bps_ = target_bitrate_bps_;
  std::lock_guard<std::mutex> l(lock_);
  // Sized from the picture; grown when a unit with its SEI needs more.
  output_.assign(static_cast<size_t>(width_) * height_ * 3 / 2, 0);
  inited_ = true;
  return 0;
}

// Replaces the session with one of the current width_ and height_. Returns -1 with session_ null
// on failure, and the next Encode tries again.
int H264VideoToolboxEncoder::ResetCompressionSession() {
  DestroyCompressionSession();
  const vt::Status status =
      vt::CompressionSession::Create(static_cast<int>(width_), static_cast<int>(height_),
                                     vt::kPixelFormatNV12FullRange, &CompressionOutput, this, &session_);
  if (status != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to create compression session: %d", status);
    session_ = nullptr;
    return -1;
  }
  // Has to follow creation, since the properties are set on the live session.
  ConfigureCompressionSession();
  // Presentation times belong to one session and restart with it.
  pts_ms_ = 0;
  inited_ = true;
  return 0;
}

void H264VideoToolboxEncoder::ConfigureCompressionSession() {
  LogPropertyFailure("RealTime", "false", session_->SetProperty(vt::Property::kRealTime, false));
  LogPropertyFailure("ProfileLevel", "H264_High_AutoLevel",
                     session_->SetProperty(vt::Property::kProfileLevel, std::string("H264_High_AutoLevel")));
  // Without reordering, frames come out in the order they went in.
  LogPropertyFailure("AllowFrameReordering", "false",
                     session_->SetProperty(vt::Property::kAllowFrameReordering, false));
  // At least one key frame every 2 seconds, besides those that Encode asks for.
  LogPropertyFailure("MaxKeyFrameIntervalDuration", "2",
                     session_->SetProperty(vt::Property::kMaxKeyFrameIntervalDuration, int64_t{2}));
  // Applies a rate that was stored while there was no session.
  SetEncoderBitrateBps(encoder_bitrate_bps_);
}

void H264VideoToolboxEncoder::SetEncoderBitrateBps(uint32_t bps) {
  // Without a session there is nothing to set; the rate kept in encoder_bitrate_bps_ is used when
  // one is created.
  if (session_ == nullptr) return;
  LogPropertyFailure("AverageBitRate", std::to_string(bps),
                     session_->SetProperty(vt::Property::kAverageBitRate, int64_t{bps}));
  // 1.8 times the average over any 2 seconds.
  const int64_t bytes = static_cast<int64_t>(static_cast<float>(bps) * 1.8f * 0.125f * 2.0f);
  LogPropertyFailure("DataRateLimits", std::to_string(bytes),
                     session_->SetProperty(vt::Property::kDataRateLimits, bytes, int64_t{2}));
}

void H264VideoToolboxEncoder::DestroyCompressionSession() {
  // May be called repeatedly: the pointer is cleared after deletion, so the destructor does
  // nothing after Release.
  if (session_ != nullptr) {
    session_->Invalidate();
    delete session_;
    session_ = nullptr;
  }
}

int32_t H264VideoToolboxEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> l(lock_);
  callback_ = callback;
  return 0;
}

int32_t H264VideoToolboxEncoder::Release() {
  // Pending outputs are finished while callback_ is still set. lock_ must not be held here,
  // because OnEncodedFrame takes it on the session's thread and the two would wait for each other.
  if (session_ != nullptr) session_->CompleteFrames();
  DestroyCompressionSession();
  std::lock_guard<std::mutex> l(lock_);
  callback_ = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  // OnEncodedFrame resizes output_ when it is too small.
  std::vector<uint8_t>().swap(output_);
  return 0;
}

int32_t H264VideoToolboxEncoder::SetRates(uint32_t bitrate_kbps, uint32_t) {
  const uint32_t target = bitrate_kbps * 1000;
  target_bitrate_bps_ = target;
  // Compares unreduced rates, so repeating the same request does not touch the session.
  if (target != encoder_bitrate_bps_) {
    encoder_bitrate_bps_ = target;
    // The session runs 5 % below the requested rate.
    SetEncoderBitrateBps(static_cast<uint32_t>(target * 0.95));
  }
  return 0;
}

int32_t H264VideoToolboxEncoder::SetFrameRateToEncoder(uint32_t framerate) {
  // Zero is refused and the old rate kept. The value affects only the timestamp step in Encode.
  if (framerate == 0) return -4;
  framerate_ = static_cast<int>(framerate);
  return 0;
}

int32_t H264VideoToolboxEncoder::SetMaxVideoBitrate(uint32_t, uint32_t live_target_kbps) {
  // A target of 0 leaves the current rate alone. The 15 has no effect, as SetRates ignores its
  // second argument.
  if (live_target_kbps != 0) return SetRates(live_target_kbps, 15);
  return 0;
}

int32_t H264VideoToolboxEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                                        const std::vector<VideoFrameType>* frame_types) {
  // The session is created on the first frame, not in InitEncode, so settings made in between are
  // in place by then.
  if (session_ == nullptr && inited_) ResetCompressionSession();
  {
    std::lock_guard<std::mutex> l(lock_);
    ++stats_.received;
    // Marks the oldest frame still waiting for an output; 0 means none. Later frames do not move
    // it until OnEncodedFrame clears it.
    if (pending_start_ms_ == 0) pending_start_ms_ = Clock::GetRealTimeClock()->TimeInMilliseconds();
  }
  // A texture frame has no planes: its pixel buffer goes to the session.
  const bool texture = frame.native_handle() != nullptr;
  // An empty planar frame is skipped with success, though it has already been counted as received.
  if (!texture && frame.IsZeroSize()) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, 0, "Encode: ");
    return 0;
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    // session_ is null here when InitEncode has not run or when creating the session failed.
    if (callback_ == nullptr || session_ == nullptr) return -7;
  }
  vt::PixelBufferPool* pool = session_->GetPixelBufferPool();
  if (pool == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to get pixel buffer pool.");
    return -1;
  }
  vt::PixelBuffer* buffer = nullptr;
  if (texture) {
    buffer = TexturePixelBuffer(frame, pool);
    if (buffer == nullptr) return -1;
  } else {
    const vt::Status created = pool->CreatePixelBuffer(&buffer);
    if (created != vt::kNoErr) {
      Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to create pixel buffer: %d", created);
      return -1;
    }
  }
  // A planar frame has to match the session's size exactly, whereas a texture was already scaled
  // to it.
  if (!texture && !CopyVideoFrameToPixelBuffer(frame, buffer)) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to copy frame data.");
    buffer->Release();
    return -1;
  }
  // One key frame entry in the list is enough to force a key frame.
  bool key = false;
  if (frame_types != nullptr) {
    for (VideoFrameType t : *frame_types) key = key || t == kKeyFrame;
  }
  // Timestamps are synthetic and advance by whole milliseconds: 30 fps adds 33, 15 fps adds 66.
  // The frame's real times travel in the record instead.
  pts_ms_ += static_cast<uint64_t>(1000 / std::max(1, framerate_));
  FrameRecord* record = new FrameRecord();
  std::memset(&record->info, 0, sizeof(record->info));
  if (info != nullptr) {
    record->info = *info;
  } else {
    record->info.codecType = kVideoCodecH264;
  }
  record->encoder = this;
  // Taken from the buffer, so the delivered image reports the encoded size and not that of the
  // source texture.
  record->width = buffer->WidthOfPlane(0);
  record->height = buffer->HeightOfPlane(0);
  record->render_time_ms = frame.render_time_ms();
  record->timestamp = frame.timestamp();
  // Once this succeeds the record belongs to CompressionOutput, which may already have freed it on
  // the other thread, so it must not be touched again.
  const vt::Status status = session_->EncodeFrame(buffer, static_cast<int64_t>(pts_ms_), key, record);
  // Drops the reference from CreatePixelBuffer or TexturePixelBuffer, whether or not the frame was
  // accepted.
  buffer->Release();
  if (status != vt::kNoErr) {
    // A refused frame leaves the record with Encode, so it is freed here.
    delete record;
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to encode frame with code: %d", status);
    return -1;
  }
  return 0;
}

void H264VideoToolboxEncoder::OnEncodedFrame(vt::Status status, uint32_t info_flags,
                                             vt::SampleBuffer* sample, const CodecSpecificInfo& info,
                                             int width, int height, int64_t render_time_ms,
                                             uint32_t timestamp) {
  // Failed and dropped frames return before the lock and use up no frame number.
  if (status != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "H264 encode failed.");
    return;
  }
  if (info_flags & vt::kInfoFrameDropped) {
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "H264 encode dropped frame.");
    return;
  }
  // A sample counts as a key frame if it has attachments and none marks it as not sync. A null
  // sample gives false here and is turned away by the conversion below.
  const bool is_keyframe = sample != nullptr && sample->HasAttachments() && !sample->NotSync();
  // Held to the end of the method, through the callback: the image points into output_, which
  // Release would otherwise free under it.
  std::unique_lock<std::mutex> l(lock_);
  // This table describes the stream before SEI is inserted, so it is not the one delivered.
  std::unique_ptr<RTPFragmentationHeader> ignored;
  if (!H264CMSampleBufferToAnnexBBuffer(sample, is_keyframe, &annexb_, &ignored)) return;
  // Starts from -1, so the first converted unit is number 0. Units discarded further down still
  // use a number, so the callback can see gaps.
  ++frame_counter_;
  const int length = static_cast<int>(annexb_.size());
  // This first parse makes the slice type available to the SEI decision and prepares the parser
  // for AddSeiInfo.
  parser_.ParseHead(annexb_.data(), length);
  EncodedImageCallback* callback = callback_;
  if (callback == nullptr) return;
  const Slice_264* slice = parser_.current_slice();
  if (slice != nullptr && slice->slice_type == 2 && stream_index_ == 0) {
    uint8_t* sei = nullptr;
    int sei_length = 0;
    if (callback->EncodeSEI(&sei, &sei_length) > 0 && sei != nullptr && sei_length > 0) {
      parser_.SetMmString(sei, sei_length);
    }
  }
  // Room for the unit, the longest SEI string and 512 bytes of overhead. The buffer grows but does
  // not shrink between frames.
  const size_t needed = annexb_.size() + kMaxMmString264 + 512;
  if (output_.size() < needed) output_.resize(needed);
  const int written = parser_.AddSeiInfo(output_.data(), static_cast<int>(output_.size()), annexb_.data(),
                                         length, frame_counter_);
  if (written < 0) return;
  RTPFragmentationHeader fragmentation;
  // Parsed again because inserted SEI shifts the units behind it; the delivered offsets have to
  // match output_, not annexb_.
  parser_.ParseHead(output_.data(), written);
  // The shorter list bounds the loop, so neither is read past its end.
  const size_t units = std::min(parser_.nal_offsets().size(), parser_.nal_sizes().size());
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units));
  for (size_t i = 0; i < units; ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(parser_.nal_offsets()[i]);
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(parser_.nal_sizes()[i]);
    fragmentation.fragmentationTimeDiff[i] = 0;
    fragmentation.fragmentationPlType[i] = 0;
  }
  // The image borrows output_ without copying, and the next frame overwrites it. A receiver that
  // needs the data after Encoded returns must copy it.
  EncodedImage image(output_.data(), static_cast<uint32_t>(written), static_cast<uint32_t>(written));
  image.encodedWidth = static_cast<uint32_t>(width);
  image.encodedHeight = static_cast<uint32_t>(height);
  image.timeStamp = timestamp;
  image.captureTimeMs = render_time_ms;
  image.frameType = is_keyframe ? kKeyFrame : kDeltaFrame;
  image.completeFrame = true;

  ++stats_.delivered;
  // Time since the oldest waiting frame. With frames in at 100 and 133 ms and an output at 150 ms,
  // 50 ms is added; a second output adds nothing unless another frame came in between.
  if (pending_start_ms_ != 0) {
    const uint32_t ms =
        static_cast<uint32_t>(Clock::GetRealTimeClock()->TimeInMilliseconds() - pending_start_ms_);
    stats_.total_ms += ms;
    // The first delivery sets the minimum, since a comparison with the initial 0 would keep it at
    // 0.
    stats_.min_ms = stats_.delivered == 1 ? ms : std::min(stats_.min_ms, ms);
    stats_.max_ms = std::max(stats_.max_ms, ms);
    pending_start_ms_ = 0;
  }
  stats_.bitrate_sum += target_bitrate_bps_ / 1000;
  // A negative QP is counted as 0, as it would wrap to a huge value in the unsigned sum.
  stats_.qp_sum += static_cast<uint64_t>(std::max(0, parser_.GetQp()));
  const int number = frame_counter_;
  const int32_t rc = callback->Encoded(image, &info, &fragmentation, static_cast<uint32_t>(number),
                                       stream_index_);
  // A failing callback is only logged; the frame already counts as delivered.
  if (rc != 0) Trace::Add(kTraceError, kTraceVideoCoding, 0, "Encode callback failed: %d", rc);
}

// Reports the interval since the previous call, because reading clears the totals. Returns -1
// before InitEncode or for a null target.
int32_t H264VideoToolboxEncoder::GetEncoderStatistics(EncoderStats* out) {
  if (!inited_ || out == nullptr) return -1;
  std::lock_guard<std::mutex> l(lock_);
  std::memset(out, 0, sizeof(*out));
  out->totalEncodeMs = stats_.total_ms;
  out->minEncodeMs = stats_.min_ms;
  out->maxEncodeMs = stats_.max_ms;
  out->framesIn = stats_.received;
  out->framesOut = stats_.delivered;
  // Avoids dividing by zero; the averages stay 0 when nothing was delivered. They are truncated:
  // QPs of 26 and 27 average to 26.
  if (stats_.delivered > 0) {
    out->avgQp = static_cast<uint32_t>(stats_.qp_sum / stats_.delivered);
    out->avgTargetKbps = static_cast<uint32_t>(stats_.bitrate_sum / stats_.delivered);
  }
  // frame_counter_ lies outside Stats, so frame numbers run on across reads.
  stats_ = Stats();
  return 0;
}

}  // namespace KovraRTC
