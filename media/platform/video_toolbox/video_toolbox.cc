/*
 * Runs H.264 compression and decompression sessions in software: x264 encodes and libavcodec
 * decodes, with NV12 pixel buffers on the raw side and length-prefixed samples on the coded side.
 * Each session owns a worker thread; callers queue jobs under a mutex, and the worker takes them
 * in order and reports through the callback. A job holds a reference to its buffer or sample until
 * its callback has returned. Both destructors go through Invalidate, which joins the worker before
 * the members go away.
 */
#include "media/platform/video_toolbox/video_toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <x264.h>
}

#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace KovraRTC {
namespace video_toolbox {

namespace {
// Read at each session creation and each frame submission, so a change also reaches live sessions:
// under kFailAfterCreate, EncodeFrame and DecodeFrame fail at once, while jobs already queued
// still run.
std::atomic<Mode> g_mode{Mode::kAvailable};
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
}  // namespace

void SetMode(Mode mode) { g_mode = mode; }
Mode GetMode() { return g_mode.load(); }

// ----- pixel buffers -----

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width),
      height_(height),
      stride_y_((width + 63) / 64 * 64),
      stride_uv_(((width + 1) / 2 * 2 + 63) / 64 * 64),
      y_(static_cast<size_t>(stride_y_) * height),
      uv_(static_cast<size_t>(stride_uv_) * ((height + 1) / 2)) {}

// Locks are counted, not exclusive: the mutex guards the count alone and is not held until the
// unlock, so several holders can have the planes open together.
Status PixelBuffer::LockBaseAddress(bool /*read_only*/) {
  std::lock_guard<std::mutex> l(lock_);
  ++locks_;
  return kNoErr;
}

Status PixelBuffer::UnlockBaseAddress() {
  std::lock_guard<std::mutex> l(lock_);
  // An unlock without a matching lock is refused, which keeps the count from going below 0.
  if (locks_ == 0) return kErrParam;
  --locks_;
  return kNoErr;
}

uint8_t* PixelBuffer::BaseAddressOfPlane(int plane) {
  std::lock_guard<std::mutex> l(lock_);
  if (locks_ == 0 || plane < 0 || plane > 1) return nullptr;
  return plane == 0 ? y_.data() : uv_.data();
}

// Allocates a new buffer on each call; the caller owns its reference and has to release it.
Status PixelBufferPool::CreatePixelBuffer(PixelBuffer** out) {
  if (out == nullptr) return kErrParam;
  *out = new PixelBuffer(width_, height_);
  return kNoErr;
}

// ----- format descriptions and samples -----

Status FormatDescription::CreateFromH264ParameterSets(const std::vector<std::vector<uint8_t>>& sets,
                                                      int nal_length_size,
                                                      FormatDescription** out) {
  if (out == nullptr || sets.size() < 2 || nal_length_size != 4) return kErrParam;
  for (const auto& s : sets) {
    if (s.empty()) return kErrParam;
  }
  // The low five bits of a unit's first byte are its type: 0x67 & 0x1f = 7 is an SPS, 0x68 & 0x1f
  // = 8 a PPS. The sets must therefore come bare, without start code or length, SPS first. The
  // loop above makes reading byte 0 valid.
  if ((sets[0][0] & 0x1f) != 7 || (sets[1][0] & 0x1f) != 8) return kErrParam;
  FormatDescription* f = new FormatDescription();
  f->sets_ = sets;
  f->nal_length_size_ = nal_length_size;
  *out = f;
  return kNoErr;
}

Status FormatDescription::GetH264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size,
                                                     size_t* count, int* nal_length_size) const {
  // Filled in before the index check, so a caller can learn the count even with an index out of
  // range. The data pointer handed out below points into this object and lasts only as long as it
  // does.
  if (count != nullptr) *count = sets_.size();
  if (nal_length_size != nullptr) *nal_length_size = nal_length_size_;
  if (index >= sets_.size()) return kErrParam;
  if (data != nullptr) *data = sets_[index].data();
  if (size != nullptr) *size = sets_[index].size();
  return kNoErr;
}

bool FormatDescription::Equal(const FormatDescription* other) const {
  return other != nullptr && sets_ == other->sets_ && nal_length_size_ == other->nal_length_size_;
}

// Copies the bytes, so the caller's block may go right after the call, and takes its own reference
// to the format, which the destructor gives back. An empty sample is allowed, even with null data.
Status SampleBuffer::Create(const uint8_t* data, size_t size, FormatDescription* format,
                            bool has_attachments, bool not_sync, SampleBuffer** out) {
  if (out == nullptr || format == nullptr || (size > 0 && data == nullptr)) return kErrParam;
  SampleBuffer* s = new SampleBuffer();
  s->data_.assign(data, data + size);
  s->format_ = format;
  format->Retain();
  s->has_attachments_ = has_attachments;
  s->not_sync_ = not_sync;
  *out = s;
  return kNoErr;
}

SampleBuffer::~SampleBuffer() {
  if (format_ != nullptr) format_->Release();
}

// ----- compression -----

struct CompressionSession::Encoder {
  x264_t* enc = nullptr;
  // The settings x264 last accepted; a rate change starts from a copy of them.
  x264_param_t param;
  // Built from x264's headers when the encoder opens and shared by the samples of the session.
  FormatDescription* format = nullptr;
  // Timestamp in ms of the last IDR picture; the negative start value makes the first frame due as
  // a key frame.
  int64_t last_idr_pts = -1;
  ~Encoder() {
    if (enc != nullptr) x264_encoder_close(enc);
    if (format != nullptr) format->Release();
  }
};

// Odd sizes are refused, as one 4:2:0 chroma sample covers 2 x 2 luma samples. The x264 encoder is
// not opened here, so a failure to open it shows up in a frame's callback and not in this result.
Status CompressionSession::Create(int width, int height, uint32_t pixel_format,
                                  CompressionOutputCallback callback, void* context,
                                  CompressionSession** out) {
  if (out == nullptr) return kErrParam;
  *out = nullptr;
  if (GetMode() == Mode::kUnavailable) return kErrUnsupported;
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || callback == nullptr ||
      pixel_format != kPixelFormatNV12FullRange) {
    return kErrParam;
  }
  *out = new CompressionSession(width, height, callback, context);
  return kNoErr;
}

CompressionSession::CompressionSession(int width, int height, CompressionOutputCallback callback,
                                       void* context)
    : width_(width),
      height_(height),
      callback_(callback),
      context_(context),
      pool_(new PixelBufferPool(width, height)),
      encoder_(new Encoder()) {
  key_interval_s_ = 2;
  // Started last, because Run uses the other members at once.
  thread_ = std::thread([this] { Run(); });
}

CompressionSession::~CompressionSession() {
  Invalidate();
  pool_->Release();
}

// Only stores the value; the worker applies it when it handles a later frame. The counter includes
// refused calls.
Status CompressionSession::SetProperty(Property key, int64_t value) {
  ++property_sets_;
  switch (key) {
    case Property::kMaxKeyFrameIntervalDuration:
      if (value <= 0) return kErrParam;
      key_interval_s_ = static_cast<int>(value);
      return kNoErr;
    case Property::kAverageBitRate:
      if (value <= 0) return kErrParam;
      average_bps_ = value;
      // Raised after the rate is stored, so a worker that sees the flag also reads the new rate.
      rate_changed_ = true;
      return kNoErr;
    default:
      return kErrParam;
  }
}

Status CompressionSession::SetProperty(Property key, int64_t first, int64_t second) {
  ++property_sets_;
  if (key != Property::kDataRateLimits || first <= 0 || second <= 0) return kErrParam;
  limit_bytes_ = first;
  limit_seconds_ = second;
  rate_changed_ = true;
  return kNoErr;
}

Status CompressionSession::SetProperty(Property key, bool value) {
  ++property_sets_;
  // No frame reordering here: the stand-in never makes B frames.
  if (key == Property::kAllowFrameReordering) return value ? kErrUnsupported : kNoErr;
  // Accepted without effect.
  if (key == Property::kRealTime) return kNoErr;
  return kErrParam;
}

Status CompressionSession::SetProperty(Property key, const std::string& value) {
  ++property_sets_;
  // The one value accepted. Nothing is stored, since OpenEncoder applies the high profile in any
  // case.
  if (key == Property::kProfileLevel && value == "H264_High_AutoLevel") return kNoErr;
  return kErrParam;
}

Status CompressionSession::EncodeFrame(PixelBuffer* buffer, int64_t pts_ms, bool force_key_frame,
                                       void* source_ref) {
  if (buffer == nullptr) return kErrParam;
  // The encoder reads width x height samples: a buffer of another size
  // would be read past its end.
  if (buffer->WidthOfPlane(0) != width_ || buffer->HeightOfPlane(0) != height_) return kErrParam;
  if (GetMode() == Mode::kFailAfterCreate) return kErrMalfunction;
  std::lock_guard<std::mutex> l(mutex_);
  // Checked under the mutex that guards the queue, so no job can slip in after Invalidate has set
  // the flag and be missed by its final sweep.
  if (invalid_) return kErrInvalidSession;
  // The pixels are not copied: the caller must leave them unchanged until the callback for this
  // frame.
  buffer->Retain();
  jobs_.push_back({buffer, pts_ms, force_key_frame, source_ref});
  wake_.notify_one();
  return kNoErr;
}

Status CompressionSession::CompleteFrames() {
  std::unique_lock<std::mutex> l(mutex_);
  if (invalid_) return kErrInvalidSession;
  // An empty queue is not enough: Run pops a job before encoding it, and busy_ covers the time
  // until its callback has returned.
  idle_.wait(l, [this] { return jobs_.empty() && !busy_; });
  return kNoErr;
}

// A second call returns early, so an explicit call followed by the destructor is fine. It must
// come from a thread other than the worker, hence not from inside a callback, because it joins
// that worker.
void CompressionSession::Invalidate() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (invalid_) return;
    invalid_ = true;
    stop_ = true;
    wake_.notify_one();
  }
  // Joined outside the lock, since the worker needs the mutex to finish its job and see stop_.
  // Afterwards the queue can be read without the lock: the worker is gone and EncodeFrame refuses
  // new jobs.
  if (thread_.joinable()) thread_.join();
  // Frames never encoded still get their callback, as dropped.
  for (const Job& j : jobs_) {
    callback_(context_, j.ref, kNoErr, kInfoFrameDropped, nullptr);
    j.buffer->Release();
  }
  jobs_.clear();
}

void CompressionSession::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [this] { return stop_ || !jobs_.empty(); });
      // Stopping wins over queued work; what is left in the queue is reported by Invalidate.
      if (stop_) return;
      job = jobs_.front();
      jobs_.pop_front();
      busy_ = true;
    }
    // Runs without the mutex, so callers can go on queuing frames during a slow encode.
    EncodeJob(job);
    job.buffer->Release();
    {
      std::lock_guard<std::mutex> l(mutex_);
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }
}

// Called by the worker for the first frame, so properties set before that frame go straight into
// the initial settings.
bool CompressionSession::OpenEncoder() {
  Encoder& e = *encoder_;
  x264_param_default(&e.param);
  x264_param_t& p = e.param;
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_NV12;
  p.i_width = width_;
  p.i_height = height_;
  // With b_vfr_input at 0, rate control goes by this fixed 30 frames per second and not by the
  // timestamps.
  p.i_fps_num = 30;
  p.i_fps_den = 1;
  // Without B frames and lookahead a picture comes out of the same call it went into. EncodeJob
  // relies on this to pair each output with the source_ref of its job.
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.i_sync_lookahead = 0;
  p.b_vfr_input = 0;
  p.rc.b_mb_tree = 0;
  p.i_threads = 1;
  // Key frames by count or by scene cut are turned off; EncodeJob asks for them by timestamp.
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p.i_scenecut_threshold = 0;
  p.b_annexb = 0;  // 4-byte big-endian lengths
  // The parameter sets stay out of the stream and travel in the format description built below.
  p.b_repeat_headers = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  const int64_t avg = average_bps_.load() > 0 ? average_bps_.load() : 1000000;
  // x264 counts in kbit/s: the default of 1000000 becomes 1000, and rates under 1000 bit/s are
  // raised to 1.
  p.rc.i_bitrate = static_cast<int>(std::max<int64_t>(1, avg / 1000));
  const int64_t bytes = limit_bytes_.load();
  const int64_t seconds = std::max<int64_t>(1, limit_seconds_.load());
  // The data-rate limit is the buffer model: bytes over a period.
  p.rc.i_vbv_buffer_size = static_cast<int>(bytes > 0 ? bytes * 8 / 1000 : p.rc.i_bitrate * 2);
  // For 250000 bytes over 2 s the buffer is 250000 * 8 / 1000 = 2000 kbit and the peak rate 2000 /
  // 2 = 1000 kbit/s. With no limit set, both are twice the average rate.
  p.rc.i_vbv_max_bitrate = static_cast<int>(bytes > 0 ? bytes * 8 / 1000 / seconds : p.rc.i_bitrate * 2);
  x264_param_apply_profile(&p, "high");
  e.enc = x264_encoder_open(&p);
  if (e.enc == nullptr) return false;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(e.enc, &nals, &count) < 0) return false;
  std::vector<std::vector<uint8_t>> sets;
  for (int i = 0; i < count; ++i) {
    // The payload begins with its 4-byte length, which is cut off because a format description
    // holds bare units. Other units, such as x264's SEI, are passed over.
    if ((nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) && nals[i].i_payload > 4) {
      sets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    }
  }
  if (FormatDescription::CreateFromH264ParameterSets(sets, 4, &e.format) != kNoErr) return false;
  rate_changed_ = false;
  return true;
}

// Every path through here calls the callback exactly once, so a receiver can free what source_ref
// stands for there.
void CompressionSession::EncodeJob(const Job& job) {
  Encoder& e = *encoder_;
  if (e.enc == nullptr && !OpenEncoder()) {
    callback_(context_, job.ref, kErrMalfunction, 0, nullptr);
    return;
  }
  // The flag is cleared before the values are read, so a change that arrives meanwhile raises it
  // again and is picked up with the next frame.
  if (rate_changed_.exchange(false)) {
    x264_param_t p = e.param;
    p.rc.i_bitrate = static_cast<int>(std::max<int64_t>(1, average_bps_.load() / 1000));
    const int64_t bytes = limit_bytes_.load();
    const int64_t seconds = std::max<int64_t>(1, limit_seconds_.load());
    if (bytes > 0) {
      p.rc.i_vbv_buffer_size = static_cast<int>(bytes * 8 / 1000);
      p.rc.i_vbv_max_bitrate = static_cast<int>(bytes * 8 / 1000 / seconds);
    }
    // e.param moves on only when x264 takes the change; a refused one leaves the old settings as
    // the base for the next.
    if (x264_encoder_reconfig(e.enc, &p) == 0) e.param = p;
  }
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  in.img.i_plane = 2;
  // in.img points straight into the buffer, so the lock has to last until x264_encoder_encode
  // returns.
  job.buffer->LockBaseAddress(true);
  in.img.plane[0] = job.buffer->BaseAddressOfPlane(0);
  in.img.plane[1] = job.buffer->BaseAddressOfPlane(1);
  in.img.i_stride[0] = job.buffer->BytesPerRowOfPlane(0);
  in.img.i_stride[1] = job.buffer->BytesPerRowOfPlane(1);
  in.i_pts = job.pts_ms;
  // With an interval of 2 s and the last IDR at 1000 ms, a frame at 2967 is not due (1967 < 2000)
  // but one at 3000 is.
  const bool interval_due =
      e.last_idr_pts < 0 || job.pts_ms - e.last_idr_pts >= int64_t{key_interval_s_.load()} * 1000;
  in.i_type = (job.key || interval_due) ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int size = x264_encoder_encode(e.enc, &nals, &count, &in, &out);
  job.buffer->UnlockBaseAddress();
  if (size < 0) {
    callback_(context_, job.ref, kErrMalfunction, 0, nullptr);
    return;
  }
  if (size == 0) {
    callback_(context_, job.ref, kNoErr, kInfoFrameDropped, nullptr);
    return;
  }
  // Goes by the type x264 produced, so a forced key frame restarts the interval too.
  if (out.i_type == X264_TYPE_IDR) e.last_idr_pts = job.pts_ms;
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i) {
    // Receivers get the parameter sets from the sample's format description.
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) continue;
    data.insert(data.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  }
  SampleBuffer* sample = nullptr;
  if (SampleBuffer::Create(data.data(), data.size(), e.format, true, !out.b_keyframe, &sample) !=
      kNoErr) {
    callback_(context_, job.ref, kErrAllocation, 0, nullptr);
    return;
  }
  callback_(context_, job.ref, kNoErr, 0, sample);
  // Drops the reference from Create; a receiver that keeps the sample must retain it during the
  // callback.
  sample->Release();
}

// ----- decompression -----

struct DecompressionSession::Decoder {
  // Pictures handed out are taken from here once their receivers released
  // them: a 720p picture is 1.4 MB, too much to allocate (and fault in)
  // for every frame.
  static constexpr size_t kPoolSize = 4;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Turns true once the parameter sets have been written into a packet; later packets carry only
  // the sample's own units.
  bool sent_sets = false;
  std::vector<PixelBuffer*> pool;  // each holds one reference of the pool's
  ~Decoder() {
    // These free functions accept null pointers, so a decoder whose creation stopped halfway can
    // be torn down here as well.
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (PixelBuffer* p : pool) p->Release();
  }
  // A picture of this size that nobody else holds, with one reference for
  // the caller.
  PixelBuffer* Picture(int width, int height) {
    for (PixelBuffer* p : pool) {
      // A count of 1 means that only the pool's reference is left, so no receiver can see the
      // picture being overwritten.
      if (p->RetainCount() == 1 && p->WidthOfPlane(0) == width && p->HeightOfPlane(0) == height) {
        p->Retain();
        return p;
      }
    }
    // The new buffer's first reference is the caller's, and the pool adds its own. When the pool
    // is full and all its pictures are in use, this one stays outside it and goes with its last
    // holder.
    PixelBuffer* p = new PixelBuffer(width, height);
    if (pool.size() < kPoolSize) {
      p->Retain();
      pool.push_back(p);
    } else {
      // Sizes changed, or receivers hold many: replace one that is free.
      for (PixelBuffer*& old : pool) {
        if (old->RetainCount() == 1) {
          old->Release();
          p->Retain();
          old = p;
          break;
        }
      }
    }
    return p;
  }
};

Status DecompressionSession::Create(FormatDescription* format, uint32_t pixel_format,
                                    DecompressionOutputCallback callback, void* context,
                                    DecompressionSession** out) {
  if (out == nullptr) return kErrParam;
  *out = nullptr;
  if (GetMode() == Mode::kUnavailable) return kErrUnsupported;
  if (format == nullptr || callback == nullptr || pixel_format != kPixelFormatNV12FullRange) {
    return kErrParam;
  }
  // Cleans up on the early returns below: the destructor then finds no thread to join and releases
  // the format.
  std::unique_ptr<DecompressionSession> s(new DecompressionSession(format, callback, context));
  Decoder& d = *s->decoder_;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return kErrUnsupported;
  d.context = avcodec_alloc_context3(codec);
  d.frame = av_frame_alloc();
  d.packet = av_packet_alloc();
  if (d.context == nullptr || d.frame == nullptr || d.packet == nullptr) return kErrAllocation;
  // More threads could let the library hold pictures back, while DecodeJob expects the picture
  // right after sending its packet.
  d.context->thread_count = 1;
  // Decode order out, one picture per sample, as the hardware hands them.
  d.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(d.context, codec, nullptr) < 0) return kErrMalfunction;
  // Started once the codec is open, because the worker uses the context without a lock.
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  *out = s.release();
  return kNoErr;
}

DecompressionSession::DecompressionSession(FormatDescription* format,
                                           DecompressionOutputCallback callback, void* context)
    : format_(format), callback_(callback), context_(context), decoder_(new Decoder()) {
  format_->Retain();
}

DecompressionSession::~DecompressionSession() {
  Invalidate();
  format_->Release();
}

Status DecompressionSession::DecodeFrame(SampleBuffer* sample, void* source_ref) {
  if (sample == nullptr) return kErrParam;
  if (GetMode() == Mode::kFailAfterCreate) return kErrMalfunction;
  std::lock_guard<std::mutex> l(mutex_);
  if (invalid_) return kErrInvalidSession;
  // Keeps the sample's bytes alive until the worker, or Invalidate, has called back.
  sample->Retain();
  jobs_.push_back({sample, source_ref});
  wake_.notify_one();
  return kNoErr;
}

Status DecompressionSession::WaitForAsynchronousFrames() {
  std::unique_lock<std::mutex> l(mutex_);
  if (invalid_) return kErrInvalidSession;
  idle_.wait(l, [this] { return jobs_.empty() && !busy_; });
  return kNoErr;
}

void DecompressionSession::Invalidate() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (invalid_) return;
    invalid_ = true;
    stop_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  // These callbacks run on the thread that called Invalidate, not on the worker. Unlike unencoded
  // frames, which count as dropped without an error, samples left here report kErrInvalidSession.
  for (const Job& j : jobs_) {
    callback_(context_, j.ref, kErrInvalidSession, nullptr);
    j.sample->Release();
  }
  jobs_.clear();
}

void DecompressionSession::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = jobs_.front();
      jobs_.pop_front();
      busy_ = true;
    }
    // Only this thread touches the decoder and its picture pool, so neither needs the mutex.
    DecodeJob(job);
    job.sample->Release();
    {
      std::lock_guard<std::mutex> l(mutex_);
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }
}

// Walks the units twice, first to add up the packet size and then to copy them, and calls the
// callback exactly once on each path. A sample that fails leaves the session open for the next
// one.
void DecompressionSession::DecodeJob(const Job& job) {
  Decoder& d = *decoder_;
  // Length-prefixed units back to a byte stream for the library, written
  // straight into its packet; the parameter sets go first, once.
  const std::vector<uint8_t>& in = job.sample->GetDataBuffer();
  // The units that lie within the block: a length past it ends the walk.
  auto for_each_unit = [&in](const std::function<void(const uint8_t*, size_t)>& fn) {
    size_t pos = 0;
    while (pos + 4 <= in.size()) {
      const size_t len = (size_t{in[pos]} << 24) | (size_t{in[pos + 1]} << 16) |
                         (size_t{in[pos + 2]} << 8) | size_t{in[pos + 3]};
      pos += 4;
      // Bytes 0 0 0 5 followed by five more give len = 5 and move pos from 4 to 9. Comparing with
      // the bytes left, not with pos + len, avoids an overflow for huge lengths.
      if (len == 0 || len > in.size() - pos) break;
      fn(in.data() + pos, len);
      pos += len;
    }
  };
  const bool with_sets = !d.sent_sets;
  // Each unit counts its length plus 4 for the start code: sets of 20 and 4 bytes and one unit of
  // 5 make 24 + 8 + 9 = 41. Both passes must visit the same units, or put would write past the
  // packet.
  size_t total = 0;
  if (with_sets) {
    for (size_t i = 0; i < format_->ParameterSetCount(); ++i) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      format_->GetH264ParameterSetAtIndex(i, &data, &size, nullptr, nullptr);
      total += 4 + size;
    }
  }
  for_each_unit([&total](const uint8_t*, size_t len) { total += 4 + len; });
  // Frees the previous sample's bytes before av_new_packet sets up the packet afresh.
  av_packet_unref(d.packet);
  // The upper bound keeps the cast to int in range and leaves room for the padding the library
  // adds.
  if (total == 0 || total > static_cast<size_t>(INT32_MAX / 2) ||
      av_new_packet(d.packet, static_cast<int>(total)) < 0) {
    callback_(context_, job.ref, kErrBadData, nullptr);
    return;
  }
  uint8_t* out = d.packet->data;
  auto put = [&out](const uint8_t* data, size_t len) {
    std::memcpy(out, kStartCode, 4);
    std::memcpy(out + 4, data, len);
    out += 4 + len;
  };
  if (with_sets) {
    for (size_t i = 0; i < format_->ParameterSetCount(); ++i) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      format_->GetH264ParameterSetAtIndex(i, &data, &size, nullptr, nullptr);
      put(data, size);
    }
    d.sent_sets = true;
  }
  for_each_unit(put);
  if (avcodec_send_packet(d.context, d.packet) < 0) {
    callback_(context_, job.ref, kErrBadData, nullptr);
    return;
  }
  av_frame_unref(d.frame);
  // One picture is expected per sample, so a decoder that merely wants more input is reported as
  // bad data too. The format check is there because the conversion below reads three 8-bit 4:2:0
  // planes.
  if (avcodec_receive_frame(d.context, d.frame) < 0 ||
      (d.frame->format != AV_PIX_FMT_YUV420P && d.frame->format != AV_PIX_FMT_YUVJ420P)) {
    callback_(context_, job.ref, kErrBadData, nullptr);
    return;
  }
  // Sized by the decoded frame, so a change of size within the stream gets a buffer that fits.
  PixelBuffer* picture = d.Picture(d.frame->width, d.frame->height);
  picture->LockBaseAddress(false);
  const int rc = libyuv::I420ToNV12(d.frame->data[0], d.frame->linesize[0], d.frame->data[1],
                                    d.frame->linesize[1], d.frame->data[2], d.frame->linesize[2],
                                    picture->BaseAddressOfPlane(0), picture->BytesPerRowOfPlane(0),
                                    picture->BaseAddressOfPlane(1), picture->BytesPerRowOfPlane(1),
                                    d.frame->width, d.frame->height);
  picture->UnlockBaseAddress();
  if (rc != 0) {
    picture->Release();
    callback_(context_, job.ref, kErrBadData, nullptr);
    return;
  }
  callback_(context_, job.ref, kNoErr, picture);
  // Once receivers have released theirs too, a pooled picture is back at a count of 1 and can be
  // reused.
  picture->Release();
}

}  // namespace video_toolbox
}  // namespace KovraRTC
