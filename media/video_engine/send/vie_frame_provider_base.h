// Hands video frames to registered frame callbacks: a capturer broadcasts
// every frame (a lone receiver gets the frame itself; beside a preview the
// encoding path gets one copy, previews the frame itself), the engine routes
// decoded frames to the renderer of their uid.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/video_engine/send/vie_frame_callback.h"

namespace KovraRTC {

class I420VideoFrame;

class ViEFrameProviderBase {
 public:
  ViEFrameProviderBase(int id, int engineId);
  virtual ~ViEFrameProviderBase();
  ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
  ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

  // 0; -1 when the callback is registered already.
  virtual int RegisterFrameCallback(FrameCallbackTarget target, ViEFrameCallback* callback);
  // 0; -1 when it is not registered.
  virtual int DeregisterFrameCallback(const ViEFrameCallback* callback);
  virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
  virtual int FrameCallbackChanged() = 0;

  int NumberOfRegisteredFrameCallbacks();
  // Broadcast to the encoding path and previews.
  void DeliverFrame(I420VideoFrame* frame, int numCsrcs = 0, const uint32_t* csrcs = nullptr);
  // Routed to the callbacks registered for uid.
  void DeliverFrameTo(I420VideoFrame* frame, uint32_t uid, int numCsrcs = 0,
                      const uint32_t* csrcs = nullptr);
  void SetFrameDelay(int frameDelay);
  int FrameDelay();
  // 0; the largest width, height and frame rate the callbacks wish (each 0
  // when none answered).
  int GetBestFormat(int* bestWidth, int* bestHeight, int* bestFrameRate);

  int Id() const { return id_; }
  // Copies made for the encoding path so far.
  int spareCopies() const { return spare_copies_; }

 protected:
  const int id_;
  const int engine_id_;
  std::vector<ViEFrameCallback*> callbacks_;
  std::recursive_mutex provider_lock_;
  std::unique_ptr<I420VideoFrame> spare_frame_;
  int frame_delay_ = 0;
  int spare_copies_ = 0;
};

}  // namespace KovraRTC
