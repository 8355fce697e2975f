/*
 * Produces camera frames without hardware, drawn as a pattern or taken from a mapped file. The
 * back-end turns the environment's list into configurations, numbers them from 1 and opens a
 * camera by that number. An open camera is driven by its caller: StartStreaming sets the clock,
 * and each PumpFrame call waits for the next due time, fetches or draws a picture, stamps it and
 * hands it to the sink in the same thread. ReadSyntheticStamp is the receiving side's counterpart
 * to DrawSyntheticStamp.
 */
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/camera/synthetic/mapped_frame_file.h"

namespace KovraRTC {

const char SyntheticCameraBackend::kUniqueIdPrefix[] = "synthetic:";

// Leaves at least 64 bytes of padding after each row: width 1280 gives 1344, and 1290 is rounded
// up to 1344 and gives 1408. Code that takes stride for width shows up at once.
int SyntheticLumaStride(int width) { return ((width + 63) / 64) * 64 + 64; }

namespace {

// Counted in luma rows; the half-height chroma plane gets half as many, that is one.
const int kExtraRows = 2;

bool ParseSize(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // The %c catches text after the size: "640x480" fills two fields and passes, "640x480p" fills
  // three and is refused.
  if (sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  // Odd sizes are accepted and cut to even ones, as the 2x2 chroma blocks need: 641x481 becomes
  // 640x480. The lower bound of 2 keeps that cut from reaching 0.
  if (w < 2 || h < 2 || w > 4096 || h > 4096) return false;
  *width = w & ~1;
  *height = h & ~1;
  return true;
}

class SyntheticCamera : public CameraDevice {
 public:
  explicit SyntheticCamera(const SyntheticCameraConfig& config) : config_(config) {
    width_ = config.width;
    height_ = config.height;
  }
  // A file is mapped once; one shorter than a frame opens and then reports
  // a runtime error at the first frame, as a read would.
  bool Init() {
    if (config_.pattern) return true;
    // An NV12 frame takes one and a half bytes a pixel: 1280x720 makes 1382400. The cast comes
    // first so that the product is computed in size_t.
    file_ = MappedFrameFile::Open(config_.path, static_cast<size_t>(config_.width) * config_.height * 3 / 2);
    return file_ != nullptr;
  }

  bool SupportsPreset(int width, int height) override {
    // A file has one size; the pattern draws any.
    return config_.pattern || (width == config_.width && height == config_.height);
  }
  bool SetPreset(int width, int height) override {
    // For a file this lets the configured size alone through, so width_ and height_ keep matching
    // the frame size the mapping was divided by.
    if (!SupportsPreset(width, height)) return false;
    width_ = width;
    height_ = height;
    return true;
  }
  std::vector<FrameRateRange> FrameRateRanges() override { return {FrameRateRange{1, 30}}; }
  bool SetFixedFrameRate(double fps) override {
    if (fps <= 0) return false;
    const int64_t milli_fps = std::llround(fps * 1000.0);
    // A rate below 0.0005 rounds to 0, and DueMs divides by this value.
    if (milli_fps <= 0) return false;
    // The new period counts from the frame that is due next.
    epoch_ms_ = DueMs(frames_since_epoch_);
    frames_since_epoch_ = 0;
    // Must come after the DueMs call above, which needs the old rate. Example with epoch 0 at 30
    // fps and three frames gone: the next is due at 100 ms, which becomes the epoch; at 15 fps the
    // one after it is due at 166 ms.
    milli_fps_ = milli_fps;
    return true;
  }
  bool SupportsContinuousWhiteBalance() override { return false; }
  bool SetContinuousWhiteBalance() override { return false; }
  bool SupportsContinuousFocus() override { return false; }
  bool SetContinuousFocus() override { return false; }

  bool StartStreaming() override {
    if (config_.pattern) {
      // The buffers are sized by the preset in force at this moment. A file needs none, as its
      // frames go out from the mapping.
      const int ystride = SyntheticLumaStride(width_);
      luma_.assign(static_cast<size_t>(ystride) * (height_ + kExtraRows), 0);
      chroma_.assign(static_cast<size_t>(ystride) * ((height_ + 1) / 2 + kExtraRows / 2), 128);
    }
    // Frame 0 is due at the epoch itself, so the first picture comes without a wait.
    epoch_ms_ = TickTime::MillisecondTimestamp();
    frames_since_epoch_ = 0;
    streaming_ = true;
    return true;
  }
  void StopStreaming() override { streaming_ = false; }

  int MsUntilNextFrame() override {
    if (!streaming_) return 0;  // PumpFrame answers at once
    const int64_t wait = DueMs(frames_since_epoch_) - TickTime::MillisecondTimestamp();
    return wait > 0 ? static_cast<int>(std::min<int64_t>(wait, std::numeric_limits<int>::max())) : 0;
  }

  bool PumpFrame(CameraFrameSink* sink, int timeout_ms) override {
    if (!streaming_) return false;
    const int64_t now = TickTime::MillisecondTimestamp();
    const int64_t due = DueMs(frames_since_epoch_);
    if (now < due) {
      // Never sleeps past the caller's timeout; with a timeout of 0 the call just looks at the
      // clock.
      const int64_t wait = std::min<int64_t>(due - now, timeout_ms);
      if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      // True means that the camera still runs, not that the sink got a frame.
      if (TickTime::MillisecondTimestamp() < due) return true;
    }
    ++frames_since_epoch_;
    // Behind by more than a frame (a busy machine): start counting afresh.
    const int64_t after = TickTime::MillisecondTimestamp();
    // Skips missed frames instead of sending them in a burst. At 30 fps with epoch 0 and frame 0
    // pumped at 50 ms, frame 1 was due at 33 ms; the epoch moves to 50 and the next frame is due
    // at 83 ms.
    if (DueMs(frames_since_epoch_) < after) {
      epoch_ms_ = after;
      frames_since_epoch_ = 1;
    }
    uint8_t* file_frame = nullptr;
    // DrawPattern always succeeds, so the error can come from a file without a whole frame alone.
    if (!(config_.pattern ? DrawPattern() : NextFileFrame(&file_frame))) {
      sink->OnCameraRuntimeError("cannot read " + config_.path);
      return false;
    }
    const int64_t wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // A file's frame goes out from the mapping, rows as the file has them:
    // a frame costs neither a read nor a copy of our own. The pattern keeps
    // a camera's padded rows.
    const bool file = !config_.pattern;
    uint8_t* luma = file ? file_frame : luma_.data();
    // In the file the chroma plane follows the luma plane directly, without padded rows between
    // them.
    uint8_t* chroma = file ? file_frame + static_cast<size_t>(width_) * height_ : chroma_.data();
    const int stride = file ? width_ : SyntheticLumaStride(width_);
    // The stamp goes on after the pattern, which would otherwise paint over it. In a file's frame
    // it overwrites the stamp left there by the previous round of the loop.
    DrawSyntheticStamp(luma, stride, chroma, stride, width_, height_, frame_count_,
                       static_cast<uint32_t>(wall_ms));
    CapturedPlanes planes;
    planes.type = kVideoNV12;
    planes.width = width_;
    planes.height = height_;
    planes.plane[0] = luma;
    planes.stride[0] = stride;
    planes.rows[0] = file ? height_ : height_ + kExtraRows;
    planes.plane[1] = chroma;
    planes.stride[1] = stride;
    planes.rows[1] = file ? height_ / 2 : (height_ + 1) / 2 + kExtraRows / 2;
    // The planes point into the camera's own buffers or the mapping, and the next pattern frame is
    // drawn over the same memory.
    sink->OnCameraFrame(planes);
    ++frame_count_;
    return true;
  }

 private:
  bool DrawPattern() {
    const int ystride = SyntheticLumaStride(width_);
    DrawSyntheticPattern(luma_.data(), ystride, chroma_.data(), ystride, width_, height_, frame_count_);
    return true;
  }

  // The file's next frame, looping at its end.
  bool NextFileFrame(uint8_t** frame) {
    // Also keeps the modulo below from dividing by zero.
    if (file_->frames() == 0) return false;
    *frame = file_->frame(next_file_frame_);
    next_file_frame_ = (next_file_frame_ + 1) % file_->frames();
    return true;
  }

  SyntheticCameraConfig config_;
  std::unique_ptr<MappedFrameFile> file_;
  size_t next_file_frame_ = 0;
  int width_;
  int height_;
  // Frame k after the epoch is due at epoch + k * 10^6 / milli_fps_ ms,
  // in whole numbers: the period's remainders add up instead of being
  // dropped (at 30 fps a truncated 33 ms period would give 30.3 fps).
  int64_t DueMs(int64_t k) const { return epoch_ms_ + k * 1000000 / milli_fps_; }

  int64_t milli_fps_ = 30000;
  bool streaming_ = false;
  int64_t epoch_ms_ = 0;
  int64_t frames_since_epoch_ = 0;
  // Counts delivered frames and drives both the pattern and the stamp. Unlike frames_since_epoch_,
  // it is not set back by a change of rate or by StartStreaming.
  uint32_t frame_count_ = 0;
  std::vector<uint8_t> luma_;
  std::vector<uint8_t> chroma_;
};

}  // namespace

namespace {

// Eight bytes at a time: a row of the pattern is a base row combined with
// one value per row, so each word is one XOR or OR of the base's word.
uint64_t LoadWord(const uint8_t* p) {
  // memcpy rather than a pointer cast: a row's address need not be a multiple of 8.
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

void StoreWord(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof(w)); }

// Takes the bytes in memory order, so the patterns below come out the same on little- and
// big-endian machines.
uint64_t RepeatedBytes(const uint8_t (&bytes)[8]) { return LoadWord(bytes); }

}  // namespace

void DrawSyntheticPattern(uint8_t* luma, int luma_stride, uint8_t* chroma, int chroma_stride,
                          int width, int height, uint32_t frame_index) {
  if (width <= 0 || height <= 0) return;
  // Four columns to the left per frame. The luma row repeats after 64 frames, when the shift
  // reaches 256 and the byte wraps.
  const int shift = static_cast<int>(frame_index * 4);
  const size_t luma_row = static_cast<size_t>(width);
  const size_t chroma_row = static_cast<size_t>(width / 2) * 2;
  // The extra word makes room for the tail: a width of 10 needs 10 / 8 + 1 = 2 words.
  const size_t words = std::max(luma_row, chroma_row) / 8 + 1;
  std::vector<uint64_t> luma_base(words), chroma_base(words);
  uint8_t* lb = reinterpret_cast<uint8_t*>(luma_base.data());
  uint8_t* cb = reinterpret_cast<uint8_t*>(chroma_base.data());
  for (size_t x = 0; x < luma_row; ++x) lb[x] = static_cast<uint8_t>(static_cast<int>(x) + shift);
  for (size_t x = 0; x < chroma_row / 2; ++x) {
    // U stays within 64 to 191. The V byte beside it is left 0 so that each row can OR its own
    // value in.
    cb[2 * x] = static_cast<uint8_t>(64 + ((static_cast<int>(x) * 2 + shift) & 127));
    cb[2 * x + 1] = 0;
  }
  // Luma: (x + shift) ^ (y / 2).
  for (int y = 0; y < height; ++y) {
    uint8_t* row = luma + static_cast<size_t>(y) * luma_stride;
    const uint8_t k = static_cast<uint8_t>(y / 2);
    const uint8_t ks[8] = {k, k, k, k, k, k, k, k};
    const uint64_t kw = RepeatedBytes(ks);
    size_t x = 0;
    // Pixel x = 10, y = 6 of frame 3 gets (10 + 12) ^ 3 = 21. The loop after this one finishes the
    // last 0 to 7 bytes singly, so nothing is written past the picture's width.
    for (; x + 8 <= luma_row; x += 8) StoreWord(row + x, LoadWord(lb + x) ^ kw);
    for (; x < luma_row; ++x) row[x] = static_cast<uint8_t>(lb[x] ^ k);
  }
  // Chroma, interleaved: U from the column, V from the row.
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* row = chroma + static_cast<size_t>(y) * chroma_stride;
    const uint8_t v = static_cast<uint8_t>(64 + (y & 127));
    // The zeros stand at the U positions, where the OR leaves the base row's value as it is.
    const uint8_t vs[8] = {0, v, 0, v, 0, v, 0, v};
    const uint64_t vw = RepeatedBytes(vs);
    size_t x = 0;
    for (; x + 8 <= chroma_row; x += 8) StoreWord(row + x, LoadWord(cb + x) | vw);
    for (; x < chroma_row; ++x) row[x] = static_cast<uint8_t>(cb[x] | ((x & 1) ? v : 0));
  }
}

void DrawSyntheticStamp(uint8_t* luma, int luma_stride, uint8_t* chroma, int chroma_stride,
                        int width, int height, uint32_t index, uint32_t capture_ms) {
  const uint32_t words[2] = {index, capture_ms};
  for (int line = 0; line < 2; ++line) {
    const int top = line * kSyntheticStampBlock;
    for (int bit = 0; bit < kSyntheticStampBits; ++bit) {
      const int left = bit * kSyntheticStampBlock;
      if (left >= width) break;
      // Bit 0 of the loop is the word's highest. Index 5 thus has white blocks at bits 29 and 31,
      // starting at columns 464 and 496.
      const uint8_t value = (words[line] >> (kSyntheticStampBits - 1 - bit)) & 1 ? 235 : 16;
      // The last block that fits in part is cut at the picture's edge.
      const int right = std::min(left + kSyntheticStampBlock, width);
      for (int y = top; y < top + kSyntheticStampBlock && y < height; ++y) {
        memset(luma + static_cast<size_t>(y) * luma_stride + left, value, right - left);
      }
    }
  }
  // Chroma rows 0-15 cover luma rows 0-31; the interleaved U/V bytes of a
  // pixel column x sit at 2*(x/2).
  const int stamp_width = std::min(width, kSyntheticStampBits * kSyntheticStampBlock) & ~1;
  for (int y = 0; y < kSyntheticStampRows / 2 && y < (height + 1) / 2; ++y) {
    memset(chroma + static_cast<size_t>(y) * chroma_stride, 128, stamp_width);
  }
}

bool ReadSyntheticStamp(const uint8_t* luma, int luma_stride, int width, int height,
                        uint32_t* index, uint32_t* capture_ms) {
  if (width < kSyntheticStampBits * kSyntheticStampBlock || height < kSyntheticStampRows) {
    return false;
  }
  uint32_t words[2] = {0, 0};
  for (int line = 0; line < 2; ++line) {
    for (int bit = 0; bit < kSyntheticStampBits; ++bit) {
      // Starting 4 pixels in leaves out the block's border, where a codec blurs neighbouring
      // blocks into each other.
      const int top = line * kSyntheticStampBlock + 4;
      const int left = bit * kSyntheticStampBlock + 4;
      int sum = 0;
      for (int y = top; y < top + 8; ++y) {
        for (int x = left; x < left + 8; ++x) sum += luma[static_cast<size_t>(y) * luma_stride + x];
      }
      // The sum over 64 pixels is compared with 64 * 128 = 8192, which saves the division; a clean
      // white block sums to 15040 and a black one to 1024. Shifting left rebuilds the word from
      // its highest bit.
      words[line] = (words[line] << 1) | (sum >= 128 * 64 ? 1u : 0u);
    }
  }
  *index = words[0];
  *capture_ms = words[1];
  return true;
}

std::vector<SyntheticCameraConfig> ParseSyntheticCameraList(const std::string& list) {
  std::vector<SyntheticCameraConfig> configs;
  size_t start = 0;
  // The bound is inclusive, so an empty list or a trailing comma yields one last empty entry,
  // which is skipped; then start is past the end.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    SyntheticCameraConfig config;
    const size_t at = entry.rfind('@');
    std::string name = entry;
    if (at != std::string::npos) {
      name = entry.substr(0, at);
      if (!ParseSize(entry.substr(at + 1), &config.width, &config.height)) {
        Trace::Add(kTraceError, kTraceVideoCapture, -1, "Synthetic camera entry skipped: bad size");
        continue;
      }
    }
    if (name == "pattern") {
      config.pattern = true;
    } else if (!name.empty()) {
      config.pattern = false;
      config.path = name;
    } else {
      // An entry with a size but no name, such as "@640x480", is dropped without a trace line.
      continue;
    }
    configs.push_back(config);
  }
  return configs;
}

SyntheticCameraBackend::SyntheticCameraBackend() {
  const char* list = getenv("KOVRANT_SYNTHETIC_CAMERA");
  if (list != nullptr) configs_ = ParseSyntheticCameraList(list);
}

SyntheticCameraBackend::SyntheticCameraBackend(std::vector<SyntheticCameraConfig> configs)
    : configs_(std::move(configs)) {}

std::vector<CameraDescriptor> SyntheticCameraBackend::Devices() {
  std::vector<CameraDescriptor> devices;
  for (size_t i = 0; i < configs_.size(); ++i) {
    CameraDescriptor d;
    d.name = configs_[i].pattern ? "Synthetic camera " + std::to_string(i + 1) + " (pattern)"
                               : "Synthetic camera " + std::to_string(i + 1) + " (file)";
    // The number is the position among the accepted entries, counted from 1; Open turns it back
    // into an index.
    d.unique_id = kUniqueIdPrefix + std::to_string(i + 1);
    devices.push_back(d);
  }
  return devices;
}

std::unique_ptr<CameraDevice> SyntheticCameraBackend::Open(const std::string& unique_id) {
  const std::string prefix = kUniqueIdPrefix;
  if (unique_id.compare(0, prefix.size(), prefix) != 0) return nullptr;
  // atoi gives 0 when no digits follow the prefix, which the lower bound then refuses.
  const int index = atoi(unique_id.c_str() + prefix.size());
  if (index < 1 || index > static_cast<int>(configs_.size())) return nullptr;
  std::unique_ptr<SyntheticCamera> camera(new SyntheticCamera(configs_[index - 1]));
  // A file that cannot be mapped looks to the caller like an unknown id.
  if (!camera->Init()) return nullptr;
  return camera;
}

}  // namespace KovraRTC
