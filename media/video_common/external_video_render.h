// The bridge through which the render module hands decoded frames to
// renderers that live outside the video engine (the web agent's video
// stream channels). Pure interfaces: no implementation is included here.
// The operations are declared in the order other binaries expect them in.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

// A read-only view of one decoded I420 frame. The frame handed to
// deliverFrame is valid only during that call; copyFrame makes one that
// lives until its release.
class IVideoFrame {
 public:
  enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2 };
  typedef PlaneType PLANE_TYPE;
  // The pixel-type codes of the video frame conversion routine, passed
  // through unchanged.
  typedef int VIDEO_TYPE;

  // Frees a frame made by copyFrame. On the frame handed to deliverFrame it
  // does nothing: that one belongs to the render path.
  virtual void release() = 0;
  // First byte of the plane.
  virtual const uint8_t* buffer(PlaneType plane) const = 0;
  // Deep copy into *destination: a new frame when *destination is null,
  // otherwise a frame an earlier copyFrame made. 0, or negative on failure
  // (-1 for a null destination).
  virtual int copyFrame(IVideoFrame** destination) const = 0;
  // The frame converted into another pixel type, written into buffer; the
  // conversion routine's result.
  virtual int convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const = 0;
  // Bytes allocated for the plane.
  virtual int allocated_size(PlaneType plane) const = 0;
  // Bytes per row of the plane.
  virtual int stride(PlaneType plane) const = 0;
  // Picture size in pixels.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // RTP timestamp (90 kHz).
  virtual uint32_t timestamp() const = 0;
  // When the frame was due, ms of the engine's monotonic clock.
  virtual int64_t render_time_ms() const = 0;
  virtual bool IsZeroSize() const = 0;

 protected:
  virtual ~IVideoFrame() = default;
};

// What a renderer tells the bridge about its view. Any thread.
class IExternalVideoViewCallback {
 public:
  // The view now has this size; the bridge records it when it differs from
  // the last one (streams start at 640 x 480).
  virtual void onViewSizeChanged(int width, int height) = 0;
  // The view is gone; no further streams are added for it.
  virtual void onViewDestroyed() = 0;

 protected:
  virtual ~IExternalVideoViewCallback() = default;
};

// Handed to createRenderInstance for each stream added to an external view;
// valid only during that call.
struct ExternalVideoRenerContext {
  // Not owned; valid until the renderer is released.
  IExternalVideoViewCallback* viewCallback = nullptr;
  // Opaque: the view handle the engine was given for the stream.
  void* view = nullptr;
  // The stream's render mode as the engine keeps it per user.
  int renderMode = 0;
  int zOrder = 0;
  // The stream's area as fractions of the view; left > right means the
  // video is shown mirrored.
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

class IExternalVideoRender {
 public:
  // Ends the renderer; called exactly once for every renderer created.
  virtual void release() = 0;
  // Called right after creation; non-zero makes the bridge release the
  // renderer and give up the stream.
  virtual int initialize() = 0;
  // Render thread of the stream: one call per frame to be shown; never
  // after release. The result is not used.
  virtual int deliverFrame(const IVideoFrame& videoFrame, int rotation, bool mirrored) = 0;

 protected:
  // Ended through release only.
  virtual ~IExternalVideoRender() = default;
};

class IExternalVideoRenderFactory {
 public:
  // A renderer for the stream, or null: the stream is then not rendered.
  virtual IExternalVideoRender* createRenderInstance(
      const ExternalVideoRenerContext& context) = 0;

 protected:
  virtual ~IExternalVideoRenderFactory() = default;
};

}  // namespace media
}  // namespace kovra
