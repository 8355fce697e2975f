// Outside video sources and the raw-frame observer.
//
// A source registered with registerVideoSource(Ex) pushes pictures into the
// video engine instead of a capture device: the process-wide pipeline cuts
// each picture to the encoder's aspect ratio, converts it to I420 (in the
// extended mode also scales it to the encoder size and lets the source's
// own callback work on it), stamps it and hands it to the engine's frame
// entry as a broadcast. The observer sees, and may veto, every captured
// frame before encoding and every decoded frame before rendering.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {
class Clock;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class VideoEngine;

// Called by the source: context (word 2), picture, width, height, left, top,
// right and bottom margins, rotation (degrees), timestamp (ms), format code.
typedef void (*VideoSourceDeliverFunc)(void* context, const void* picture, int width, int height,
                                       int left, int top, int right, int bottom, int rotation,
                                       int64_t timestampMs, int format);
// The source's own work on a picture (extended mode): Y, U, V planes, Y and
// U strides, width, height, rotation (degrees), timestamp (ms).
typedef int (*VideoSourceProcessFunc)(uint8_t* y, uint8_t* u, uint8_t* v, int yStride, int uStride,
                                      int width, int height, int rotation, int64_t timestampMs);

// Owned by the outside source; the program writes words 1 and 2 and reads
// word 3.
struct VideoSource {
  void* own;                          // the source's; never touched here
  VideoSourceDeliverFunc deliver;     // written at registration
  void* context;                      // written at registration
  VideoSourceProcessFunc process;     // read in the extended mode
};

// Pixel format codes of a delivered picture.
enum VideoSourceFormat : int {
  kVideoSourceI420 = 1,
  kVideoSourceArgb = 2,   // bytes B, G, R, A
  kVideoSourceNv21 = 3,
  kVideoSourceAbgr = 4,   // bytes R, G, B, A
  kVideoSourceRowInterleaved = 5,  // Y plane, then rows of U (w/2) followed by V (w/2)
  kVideoSourceArgbToo = 6,
  kVideoSourceBgra = 7,   // bytes A, R, G, B
};

// A frame as the observer sees it; the planes are the frame's own buffers.
struct ObservedFrame {
  int32_t type = 0;  // always 0: I420
  int32_t width = 0;
  int32_t height = 0;
  int32_t yStride = 0;
  int32_t uStride = 0;
  int32_t vStride = 0;
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int32_t rotation = 0;  // degrees
  int64_t renderTimeMs = 0;
};

class IVideoFrameObserver {
 public:
  // false: the captured frame is neither encoded nor previewed.
  virtual bool onCapturedFrame(ObservedFrame& frame) = 0;
  // false: the decoded frame of uid is not rendered.
  virtual bool onFrameToRender(uint32_t uid, ObservedFrame& frame) = 0;

 protected:
  virtual ~IVideoFrameObserver() {}
};

// The observer's verdict on a frame: true without an observer. rotation in
// degrees; renderTimeMs for the record (captured frames: 0).
bool ObserveCapturedFrame(KovraRTC::I420VideoFrame* frame, int rotation);
bool ObserveFrameToRender(uint32_t uid, KovraRTC::I420VideoFrame* frame, int rotation,
                          int64_t renderTimeMs);

// Where the pipeline hands its frames: the video engine (through an adapter
// the pipeline makes) or, in tests, a recording sink.
class ExternalFrameDestination {
 public:
  // The current send codec size; false when there is none.
  virtual bool EncoderSize(int* width, int* height) = 0;
  // The frame is a broadcast of the local source (id -1).
  virtual void DeliverExternalFrame(KovraRTC::I420VideoFrame* frame) = 0;
  virtual ~ExternalFrameDestination() {}
};

// Where the registered source's pictures go. One process-wide instance.
class PipelineManager {
 public:
  // Both crop dimensions and offsets of a picture, as Deliver computes them.
  struct CropWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  PipelineManager() = default;
  PipelineManager(const PipelineManager&) = delete;
  PipelineManager& operator=(const PipelineManager&) = delete;

  static PipelineManager& Instance();

  // Registration: null unregisters; extended selects the extended mode.
  void RegisterSource(VideoSource* source, bool extended);
  VideoSource* source();
  bool extended();

  // The engine sets itself when it is built and clears itself when it goes.
  void SetDestination(VideoEngine* engine);
  void ClearDestination(VideoEngine* engine);
  // Any destination (not owned; null clears).
  void SetDestination(ExternalFrameDestination* destination);
  // Render times come from this clock (not owned; null: the real-time one).
  void SetClock(KovraRTC::Clock* clock);

  // One picture from the source's thread (VideoSourceDeliverFunc).
  static void DeliverEntry(void* context, const void* picture, int width, int height, int left,
                           int top, int right, int bottom, int rotation, int64_t timestampMs,
                           int format);
  void Deliver(const void* picture, int width, int height, int left, int top, int right,
               int bottom, int rotation, int64_t timestampMs, int format);

  // The window of a width x height picture with these margins for a
  // W x H encoder. false (with the error trace) for negative margins, an
  // area below 2 x 2 or a zero encoder size.
  static bool ComputeCrop(int width, int height, int left, int top, int right, int bottom,
                          int encoderWidth, int encoderHeight, int format, CropWindow* out);

  // The rotation (degrees) of the last delivered picture.
  int lastRotation() const { return lastRotation_; }
  // Tests: forget the time offset so the next picture sets it again.
  void ResetTimeOffset() { timeOffsetMs_ = 0; }

 private:
  bool ConvertPicture(const void* picture, int width, int height, const CropWindow& window,
                      int format);

  std::mutex sourceLock_;
  std::atomic<bool> extended_{false};
  KovraRTC::I420VideoFrame pipelineFrame_;
  KovraRTC::I420VideoFrame scalingFrame_;
  std::atomic<VideoSource*> source_{nullptr};
  std::mutex destinationLock_;
  ExternalFrameDestination* destination_ = nullptr;  // destinationLock_
  // The adapter of the engine that set itself (destinationLock_).
  std::unique_ptr<ExternalFrameDestination> engineDestination_;
  VideoEngine* engine_ = nullptr;  // destinationLock_
  std::atomic<KovraRTC::Clock*> clock_{nullptr};
  std::atomic<int> lastRotation_{0};
  std::atomic<int64_t> timeOffsetMs_{0};
  // Serialises deliveries: the two frames are reused.
  std::mutex deliverLock_;
};

}  // namespace media
}  // namespace kovra

extern "C" {
void registerVideoSource(kovra::media::VideoSource* source);
void registerVideoSourceEx(kovra::media::VideoSource* source);
int registerVideoFrameObserver(kovra::media::IVideoFrameObserver* observer);
}
