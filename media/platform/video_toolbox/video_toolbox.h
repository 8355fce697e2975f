// Our stand-in for the platform's hardware H.264 sessions on Linux: the
// objects and calls the hardware encoder and decoder use, with the same
// behaviour they rely on (status 0 is success, retained objects, an NV12
// full-range buffer pool, length-prefixed samples with a not-sync
// attachment, parameter sets in a format description, one output callback
// per submitted frame on the session's own thread, draining calls). The
// compression session encodes with x264, the decompression session decodes
// with libavcodec.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KovraRTC {
namespace video_toolbox {

using Status = int32_t;
constexpr Status kNoErr = 0;
constexpr Status kErrParam = -12902;
constexpr Status kErrAllocation = -12904;
constexpr Status kErrUnsupported = -12906;   // no hardware session on this machine
constexpr Status kErrInvalidSession = -12903;
constexpr Status kErrMalfunction = -12911;   // the session failed while running
constexpr Status kErrBadData = -12909;

// Whether sessions can be made, and whether they break while running (tests
// and machines without the hardware).
enum class Mode { kAvailable, kUnavailable, kFailAfterCreate };
void SetMode(Mode mode);
Mode GetMode();

// '420f': bi-planar 4:2:0, full range.
constexpr uint32_t kPixelFormatNV12FullRange = 0x34323066;

// Reference counted: Retain / Release as the platform's objects are.
class Object {
 public:
  virtual ~Object() {}
  void Retain() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  int RetainCount() const { return refs_.load(); }

 private:
  std::atomic<int> refs_{1};
};

class PixelBuffer : public Object {
 public:
  PixelBuffer(int width, int height);
  uint32_t PixelFormat() const { return kPixelFormatNV12FullRange; }
  int WidthOfPlane(int plane) const { return plane == 0 ? width_ : (width_ + 1) / 2; }
  int HeightOfPlane(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }
  int BytesPerRowOfPlane(int plane) const { return plane == 0 ? stride_y_ : stride_uv_; }
  // Locking is required around plane access; null when not locked.
  Status LockBaseAddress(bool read_only);
  Status UnlockBaseAddress();
  uint8_t* BaseAddressOfPlane(int plane);

 private:
  int width_, height_, stride_y_, stride_uv_;
  std::vector<uint8_t> y_, uv_;
  std::mutex lock_;
  int locks_ = 0;
};

class PixelBufferPool : public Object {
 public:
  PixelBufferPool(int width, int height) : width_(width), height_(height) {}
  Status CreatePixelBuffer(PixelBuffer** out);

 private:
  int width_, height_;
};

// The parameter sets of a stream (SPS first, then PPS) and the size of the
// length field before each NAL unit of its samples.
class FormatDescription : public Object {
 public:
  static Status CreateFromH264ParameterSets(const std::vector<std::vector<uint8_t>>& sets,
                                            int nal_length_size, FormatDescription** out);
  size_t ParameterSetCount() const { return sets_.size(); }
  // kErrParam when the index is out of range.
  Status GetH264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size,
                                    size_t* count, int* nal_length_size) const;
  bool Equal(const FormatDescription* other) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::vector<std::vector<uint8_t>> sets_;
  int nal_length_size_ = 4;
  int width_ = 0, height_ = 0;
};

// One length-prefixed access unit; attachments hold the not-sync mark.
class SampleBuffer : public Object {
 public:
  static Status Create(const uint8_t* data, size_t size, FormatDescription* format,
                       bool has_attachments, bool not_sync, SampleBuffer** out);
  ~SampleBuffer() override;
  FormatDescription* GetFormatDescription() const { return format_; }
  const std::vector<uint8_t>& GetDataBuffer() const { return data_; }
  bool HasAttachments() const { return has_attachments_; }
  bool NotSync() const { return not_sync_; }

 private:
  std::vector<uint8_t> data_;
  FormatDescription* format_ = nullptr;
  bool has_attachments_ = false;
  bool not_sync_ = false;
};

enum : uint32_t { kInfoFrameDropped = 2 };

// Output callback of the compression session: context, the source reference
// given with the frame, status, info flags, the sample (null on failure).
using CompressionOutputCallback = void (*)(void* context, void* source_ref, Status status,
                                           uint32_t info_flags, SampleBuffer* sample);

enum class Property {
  kRealTime,
  kProfileLevel,
  kAllowFrameReordering,
  kMaxKeyFrameIntervalDuration,  // seconds
  kAverageBitRate,               // bit/s
  kDataRateLimits                // {bytes, seconds}
};

class CompressionSession {
 public:
  // kErrUnsupported when no session can be made.
  static Status Create(int width, int height, uint32_t pixel_format,
                       CompressionOutputCallback callback, void* context,
                       CompressionSession** out);
  ~CompressionSession();

  Status SetProperty(Property key, int64_t value);
  Status SetProperty(Property key, int64_t first, int64_t second);
  Status SetProperty(Property key, bool value);
  Status SetProperty(Property key, const std::string& value);
  PixelBufferPool* GetPixelBufferPool() { return pool_; }
  // Queues one frame; the callback runs once for it on the session thread.
  Status EncodeFrame(PixelBuffer* buffer, int64_t pts_ms, bool force_key_frame, void* source_ref);
  // Returns when every queued frame was delivered.
  Status CompleteFrames();
  // Stops the session thread; later calls give kErrInvalidSession.
  void Invalidate();

  // Read-outs for tests: what the encoder was told.
  int64_t average_bit_rate() const { return average_bps_.load(); }
  int64_t data_rate_limit_bytes() const { return limit_bytes_.load(); }
  int64_t data_rate_limit_seconds() const { return limit_seconds_.load(); }
  int property_sets() const { return property_sets_.load(); }
  bool OnSessionThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  struct Job {
    PixelBuffer* buffer;
    int64_t pts_ms;
    bool key;
    void* ref;
  };
  CompressionSession(int width, int height, CompressionOutputCallback callback, void* context);
  void Run();
  void EncodeJob(const Job& job);
  bool OpenEncoder();

  int width_, height_;
  CompressionOutputCallback callback_;
  void* context_;
  PixelBufferPool* pool_;
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
  std::atomic<int64_t> average_bps_{0};
  std::atomic<int64_t> limit_bytes_{0};
  std::atomic<int64_t> limit_seconds_{0};
  std::atomic<int> property_sets_{0};
  std::atomic<int> key_interval_s_{0};
  std::atomic<bool> rate_changed_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  bool invalid_ = false;
  std::thread thread_;
};

// Output callback of the decompression session: context, the source
// reference, status, the NV12 picture (null on failure).
using DecompressionOutputCallback = void (*)(void* context, void* source_ref, Status status,
                                             PixelBuffer* picture);

class DecompressionSession {
 public:
  static Status Create(FormatDescription* format, uint32_t pixel_format,
                       DecompressionOutputCallback callback, void* context,
                       DecompressionSession** out);
  ~DecompressionSession();
  Status DecodeFrame(SampleBuffer* sample, void* source_ref);
  Status WaitForAsynchronousFrames();
  void Invalidate();
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  struct Job {
    SampleBuffer* sample;
    void* ref;
  };
  DecompressionSession(FormatDescription* format, DecompressionOutputCallback callback,
                       void* context);
  void Run();
  void DecodeJob(const Job& job);

  FormatDescription* format_;
  DecompressionOutputCallback callback_;
  void* context_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  bool invalid_ = false;
  std::thread thread_;
};

}  // namespace video_toolbox
}  // namespace KovraRTC
