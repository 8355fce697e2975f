// What receives frames from a frame provider: the video engine's encoding
// path and the renderers.
#pragma once

#include <cstdint>

namespace KovraRTC {

class I420VideoFrame;

// Which frames a registered callback receives. Kept apart from the uid so
// that no uid can be mistaken for the encoding path (0) or the preview
// (-1): uids use all 32 bits.
struct FrameCallbackTarget {
  enum Kind : uint8_t { kEncoder = 0, kPreview = 1, kUser = 2 };
  Kind kind = kUser;
  uint32_t uid = 0;  // kUser only

  static FrameCallbackTarget Encoder() { return {kEncoder, 0}; }
  static FrameCallbackTarget Preview() { return {kPreview, 0}; }
  static FrameCallbackTarget User(uint32_t uid) { return {kUser, uid}; }
  bool operator==(const FrameCallbackTarget& o) const {
    return kind == o.kind && (kind != kUser || uid == o.uid);
  }
};

class ViEFrameCallback {
 public:
  // id: the provider id (broadcast) or the target uid (routed).
  virtual void DeliverFrame(int id, I420VideoFrame* frame, int numCsrcs, const uint32_t* csrcs) = 0;
  // Asked before a broadcast; false drops the frame for every callback. May
  // change the frame in place.
  virtual bool ProcessVideoFrame(I420VideoFrame* frame) = 0;
  virtual void DelayChanged(int id, int frameDelay) = 0;
  // 0 when the outputs hold a wish for the capture format.
  virtual int GetPreferedFrameSettings(int* width, int* height, int* frameRate) = 0;
  virtual void ProviderDestroyed(int id) = 0;
  virtual ~ViEFrameCallback() {}

  // Written by the provider at registration.
  FrameCallbackTarget registration;
};

}  // namespace KovraRTC
