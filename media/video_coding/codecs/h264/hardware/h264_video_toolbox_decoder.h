// The hardware H.264 decoder: Annex B frames become length-prefixed samples
// for a platform decompression session (our stand-in on Linux), decoded NV12
// pictures become I420 frames, and a five-slot buffer puts them back in
// presentation order. The session's output thread and the caller share the
// slots and the depth under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

// Reads the NAL units of an Annex B buffer one after the other.
class AnnexBBufferReader {
 public:
  AnnexBBufferReader(const uint8_t* data, size_t length);
  // The payload after the current start code up to the next one; false when
  // fewer than 4 bytes remain.
  bool ReadNalu(const uint8_t** out, size_t* out_length);
  // 3 for 00 00 01, 4 for 00 00 00 01 at the current offset, else 0.
  size_t StartCodeSize() const;
  size_t BytesRemaining() const { return offset_ < length_ ? length_ - offset_ : 0; }
  size_t offset() const { return offset_; }

 private:
  size_t FindNextNaluHeader(size_t offset) const;
  const uint8_t* data_;
  size_t length_;
  size_t offset_;
  size_t next_offset_;
};

// Writes NAL units with a 4-byte big-endian length in front of each.
class AvccBufferWriter {
 public:
  AvccBufferWriter(uint8_t* dst, size_t capacity) : dst_(dst), capacity_(capacity) {}
  bool WriteNalu(const uint8_t* data, size_t length);
  size_t BytesWritten() const { return written_; }

 private:
  uint8_t* dst_;
  size_t capacity_;
  size_t written_ = 0;
};

bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* data, size_t length);
// A new (retained) description from a leading SPS and PPS, or null.
video_toolbox::FormatDescription* CreateVideoFormatDescription(const uint8_t* data, size_t length);
bool H264AnnexBBufferToCMSampleBuffer(const uint8_t* data, size_t length,
                                      video_toolbox::FormatDescription* format,
                                      video_toolbox::SampleBuffer** out);

class H264VideoToolboxFrame {
 public:
  H264VideoToolboxFrame() : frame(new I420VideoFrame()) {}
  std::unique_ptr<I420VideoFrame> frame;
  uint32_t order_count = 0;
  bool idr = false;
  bool Empty() const { return frame->IsZeroSize(); }
};

class H264VideoToolboxDecoder : public VideoDecoder {
 public:
  enum { kReorderSlots = 5 };
  H264VideoToolboxDecoder();
  ~H264VideoToolboxDecoder() override;

  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  void SetUid(uint32_t uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager*) override {}
  void FlushRemainmingFrames() override;
  bool GetIsHardware() override { return true; }
  const char* ImplementationName() const { return "VideoToolbox"; }

  // Session thread: one decoded picture (null on failure) for its record.
  void OnDecodedFrame(video_toolbox::Status status, video_toolbox::PixelBuffer* picture,
                      uint32_t timestamp, int rotation, uint32_t order_count, bool idr);
  // The reorder step on a decoded frame (exposed for tests).
  // Delivers or holds the picture by the reorder depth; answers the frame
  // that is free again (delivered or emptied), for the next picture.
  std::unique_ptr<H264VideoToolboxFrame> OutputOneFrame(std::unique_ptr<H264VideoToolboxFrame> current, int depth);

  video_toolbox::DecompressionSession* session() const { return session_; }

 private:
  int ResetDecompressionSession();
  void DestroyDecompressionSession();

  uint32_t uid_ = 0;
  DecodedImageCallback* callback_ = nullptr;
  video_toolbox::FormatDescription* format_ = nullptr;
  video_toolbox::DecompressionSession* session_ = nullptr;
  std::mutex lock_;  // slots, depth and the callback, shared with the session thread
  std::unique_ptr<H264VideoToolboxFrame> slots_[kReorderSlots];
  std::unique_ptr<H264VideoToolboxFrame> spare_;
  int depth_ = 0;
};

}  // namespace KovraRTC
