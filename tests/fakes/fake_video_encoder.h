// A scriptable encoder for tests of the video coding module: records what
// it is told, produces frames of a chosen size through the registered
// callback, can be held inside Encode on a latch, and can answer a queue of
// scripted results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "media/video_coding_types/video_codec_interface.h"

namespace kovra {
namespace fakes {

// Each Encode call is logged, may be held at a gate, takes the next scripted result and, if that
// is 0, sends one image per stream through the registered callback. The setters the module calls
// store values that the test reads back through locked getters, and the rates also feed the frame
// size. One mutex guards all state and one condition variable serves both the gate and the bounded
// waits. The callback runs with the mutex released, so it may call back into the encoder.
class FakeVideoEncoder : public KovraRTC::VideoEncoder {
 public:
  struct EncodeCall {
    uint32_t timestamp;
    // Empty both when the caller passed no list and when it passed an empty one.
    std::vector<KovraRTC::VideoFrameType> types;
    uint8_t first_y = 0;  // the picture's first luma sample
  };

  int32_t InitEncode(const KovraRTC::VideoCodec* settings, int32_t cores, uint32_t max_payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Settings are stored and the call counted even when the scripted result is a failure, so a
    // test can inspect a refused configuration.
    settings_ = *settings;
    cores_ = cores;
    max_payload_ = max_payload;
    ++init_count_;
    return init_result_;
  }

  int32_t Encode(const KovraRTC::I420VideoFrame& frame, const KovraRTC::CodecSpecificInfo*,
                 const std::vector<KovraRTC::VideoFrameType>* types) override {
    std::unique_lock<std::mutex> lock(mu_);
    const uint8_t* y = frame.buffer(KovraRTC::kYPlane);
    // Logged before the gate, so calls() already shows a frame that is still held. A frame without
    // a luma plane or with zero size records 0 instead of reading a pixel.
    calls_.push_back(EncodeCall{frame.timestamp(), types ? *types : std::vector<KovraRTC::VideoFrameType>(),
                                y != nullptr && !frame.IsZeroSize() ? y[0] : uint8_t{0}});
    ++inside_;
    cv_.notify_all();
    // Waiting releases mu_, so setters, getters and Unblock still work while a frame is held.
    cv_.wait(lock, [this] { return !blocked_; });
    --inside_;
    int32_t result = 0;
    // Taken after the gate, so a result pushed while the frame is held applies to that frame. An
    // empty queue means success.
    if (!results_.empty()) {
      result = results_.front();
      results_.pop_front();
    }
    KovraRTC::EncodedImageCallback* callback = callback_;
    // Callback, size and stream count are copied under the lock; a rate change made during the
    // callback affects the next frame, not this one.
    const uint32_t bytes = BytesForFrameLocked();
    // Only the first entry is looked at, and every stream of the frame gets the same type.
    const bool key = types && !types->empty() && (*types)[0] == KovraRTC::kKeyFrame;
    const int streams = streams_;
    // Counts refused frames too: if the first frame succeeds and the second fails, the callback
    // sees numbers 1 and 3.
    ++frame_number_;
    const uint32_t frame_number = frame_number_;
    // mu_ is not recursive, so a callback that called SetRates or a getter would deadlock if the
    // lock were still held.
    lock.unlock();
    if (result == 0 && callback) {
      for (int s = 0; s < streams; ++s) {
        // Streams after the first get a quarter of the size plus one byte: 1000 bytes for stream 0
        // gives 251 for the others. The bytes hold the low eight bits of the timestamp. The buffer
        // dies at the end of this pass, so a receiver must copy what it wants to keep.
        std::vector<uint8_t> payload(s == 0 ? bytes : bytes / 4 + 1, static_cast<uint8_t>(frame.timestamp()));
        KovraRTC::EncodedImage image(payload.data(), static_cast<uint32_t>(payload.size()),
                                     static_cast<uint32_t>(payload.size()));
        image.encodedWidth = static_cast<uint32_t>(frame.width());
        image.encodedHeight = static_cast<uint32_t>(frame.height());
        image.timeStamp = frame.timestamp();
        image.captureTimeMs = frame.render_time_ms();
        image.frameType = key ? KovraRTC::kKeyFrame : KovraRTC::kDeltaFrame;
        KovraRTC::CodecSpecificInfo info{};
        info.codecType = KovraRTC::kVideoCodecVP8;
        // The mask keeps 15 bits, so the id stays non-negative in an int16_t: frame 32767 gives
        // 32767 and frame 32768 wraps to 0.
        info.codecSpecific.VP8.pictureId = static_cast<int16_t>(frame_number & 0x7fff);
        info.codecSpecific.VP8.simulcastIdx = static_cast<uint8_t>(s);
        callback->Encoded(image, &info, nullptr, frame_number, s);
      }
    }
    // Counted once the frame went through the callback, so that a test that
    // waited for the call also sees what the packetiser got.
    lock.lock();
    ++returned_;
    cv_.notify_all();
    return result;
  }

  int32_t RegisterEncodeCompleteCallback(KovraRTC::EncodedImageCallback* callback) override {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = callback;
    return 0;
  }
  int32_t Release() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++release_count_;
    return 0;
  }
  int32_t SetChannelParameters(uint32_t loss, int rtt) override {
    std::lock_guard<std::mutex> lock(mu_);
    last_loss_ = loss;
    last_rtt_ = rtt;
    return 0;
  }
  int32_t SetRates(uint32_t kbps, uint32_t fps) override {
    std::lock_guard<std::mutex> lock(mu_);
    rate_kbps_ = kbps;
    rate_fps_ = fps;
    ++set_rates_count_;
    return 0;
  }
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t target_kbps) override {
    std::lock_guard<std::mutex> lock(mu_);
    max_kbps_ = max_kbps;
    broadcast_target_kbps_ = target_kbps;
    return 0;
  }
  int32_t SetSendFecLevel(uint32_t level) override {
    std::lock_guard<std::mutex> lock(mu_);
    fec_level_ = level;
    return 0;
  }
  int32_t SetFecMode(int, int) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const uint8_t*, uint32_t) override { return 0; }
  void SetListener(KovraRTC::VideoQualityListener* listener) override {
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = listener;
  }

  // ---- scripting ----
  void Block() {
    std::lock_guard<std::mutex> lock(mu_);
    // Stops later Encode calls at the gate; one that has already passed it runs on.
    blocked_ = true;
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mu_);
    blocked_ = false;
    cv_.notify_all();
  }
  // Waits (bounded) until a thread sits inside Encode.
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mu_);
    // With the gate open, inside_ goes up and down without mu_ being released, so a waiter cannot
    // see it. Block must therefore come before the Encode call this waits for. False means the
    // time ran out.
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return inside_ > 0; });
  }
  // Waits (bounded) until at least n Encode calls were made and every call
  // made has returned, its frame through the encoded-image callback.
  bool WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // calls_ grows on entry and returned_ on exit, so the two are equal only when no thread is
    // between them. Checking the count alone would let a test look before the callback had
    // finished.
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return calls_.size() >= n && returned_ == calls_.size(); });
  }
  void PushResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mu_);
    // Results are used in order, one per Encode call, and then the answer falls back to 0.
    results_.push_back(result);
  }
  // Each frame is this many bytes (0: size follows the rate).
  void SetFrameBytes(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    frame_bytes_ = bytes;
  }
  // Frames are the rate's share times this factor.
  void SetOvershoot(double factor) {
    std::lock_guard<std::mutex> lock(mu_);
    // Has no effect while a fixed frame size is set, and one is set by default; call
    // SetFrameBytes(0) first.
    overshoot_ = factor;
  }
  void SetStreams(int streams) {
    std::lock_guard<std::mutex> lock(mu_);
    // With 0 streams, Encode succeeds without any callback.
    streams_ = streams;
  }
  void SetInitResult(int32_t r) {
    std::lock_guard<std::mutex> lock(mu_);
    init_result_ = r;
  }

  std::vector<EncodeCall> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can walk it while other threads go on encoding.
    return calls_;
  }
  KovraRTC::VideoCodec settings() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }
  int init_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return init_count_;
  }
  uint32_t rate_kbps() {
    std::lock_guard<std::mutex> lock(mu_);
    return rate_kbps_;
  }
  uint32_t rate_fps() {
    std::lock_guard<std::mutex> lock(mu_);
    return rate_fps_;
  }
  uint32_t broadcast_target_kbps() {
    std::lock_guard<std::mutex> lock(mu_);
    return broadcast_target_kbps_;
  }
  uint32_t max_kbps() {
    std::lock_guard<std::mutex> lock(mu_);
    return max_kbps_;
  }
  uint32_t fec_level() {
    std::lock_guard<std::mutex> lock(mu_);
    return fec_level_;
  }
  KovraRTC::VideoQualityListener* listener() {
    std::lock_guard<std::mutex> lock(mu_);
    return listener_;
  }

 private:
  // Reads the rate and size fields without locking, so the caller must hold mu_.
  uint32_t BytesForFrameLocked() const {
    if (frame_bytes_) return frame_bytes_;
    // The rate from SetRates wins, then the configured maximum, then 30, so the divisor is never
    // zero.
    const double fps = rate_fps_ ? rate_fps_ : (settings_.maxFramerate ? settings_.maxFramerate : 30);
    const double kbps = rate_kbps_ ? rate_kbps_ : settings_.startBitrate;
    // At 300 kbps and 30 fps with factor 1.0 the share is 300000 / 8 / 30 = 1250, giving 1251
    // bytes; factor 2.0 gives 2501. The extra byte keeps a frame non-empty at rate 0.
    return static_cast<uint32_t>(kbps * 1000.0 / 8.0 / fps * overshoot_) + 1;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  KovraRTC::VideoCodec settings_{};
  int32_t cores_ = 0;
  uint32_t max_payload_ = 0;
  int init_count_ = 0;
  int release_count_ = 0;
  int32_t init_result_ = 0;
  std::vector<EncodeCall> calls_;
  std::deque<int32_t> results_;
  KovraRTC::EncodedImageCallback* callback_ = nullptr;
  bool blocked_ = false;
  int inside_ = 0;
  size_t returned_ = 0;
  uint32_t frame_bytes_ = 1000;
  double overshoot_ = 1.0;
  int streams_ = 1;
  uint32_t frame_number_ = 0;
  uint32_t last_loss_ = 0;
  int last_rtt_ = 0;
  uint32_t rate_kbps_ = 0;
  uint32_t rate_fps_ = 0;
  int set_rates_count_ = 0;
  uint32_t max_kbps_ = 0;
  uint32_t broadcast_target_kbps_ = 0;
  uint32_t fec_level_ = 0;
  KovraRTC::VideoQualityListener* listener_ = nullptr;
};

// Records every frame the coding module hands to the packetiser.
class RecordingPacketizer : public KovraRTC::VCMPacketizationCallback {
 public:
  // Holds the size but not the payload, whose pointer SendData ignores.
  struct Sent {
    KovraRTC::FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    uint32_t size;
    // Tells a size_code of 0 read from a header from the 0 stored when there was no header.
    bool has_header;
    uint8_t size_code;
    uint32_t frame_number;
    int stream;
  };

  int32_t SendData(KovraRTC::FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t,
                   const uint8_t*, uint32_t size, const KovraRTC::RTPFragmentationHeader&,
                   const KovraRTC::RTPVideoHeader* header, uint32_t frame_number, int stream) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(Sent{frame_type, payload_type, timestamp, size, header != nullptr,
                         header ? header->codecHeader.VP8.sizeCode : uint8_t{0}, frame_number, stream});
    // The same answer goes to every call until set_answer changes it, and the frame is recorded
    // even when the answer is an error.
    return answer_;
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  void set_answer(int32_t a) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = a;
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  int32_t answer_ = 0;
};

}  // namespace fakes
}  // namespace kovra
