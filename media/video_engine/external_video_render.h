// The bridge through which the render module hands decoded frames to
// renderers that live outside the video engine (the web agent's video
// stream channels). Pure interfaces: no implementation is included here.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

// A decoded I420 frame. Valid only during the deliverFrame call that hands
// it over.
class IVideoFrame {
 public:
  enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2 };

  // First byte of the plane.
  virtual const uint8_t* buffer(PlaneType plane) const = 0;
  // Bytes per row of the plane.
  virtual int stride(PlaneType plane) const = 0;
  // Picture size in pixels.
  virtual int width() const = 0;
  virtual int height() const = 0;

 protected:
  virtual ~IVideoFrame() = default;
};

// What a renderer tells the render module about its view.
class IExternalVideoRenderCallback {
 public:
  // The view now has this size; the render module records it when it
  // differs from the last one (streams start at 640 x 480).
  virtual void onViewSizeChanged(int32_t width, int32_t height) = 0;
  // The view is gone; no further streams are added for it.
  virtual void onViewDestroyed() = 0;

 protected:
  virtual ~IExternalVideoRenderCallback() = default;
};

// Handed to createRenderInstance for each stream added to an external view.
struct ExternalVideoRenerContext {
  // Not owned by the renderer.
  IExternalVideoRenderCallback* renderCallback = nullptr;
  // Opaque: taken from the stream's video canvas.
  void* view = nullptr;
  // The stream's placement as the render module gives it; renderers keep it
  // without interpreting it.
  int32_t streamId = 0;
  int32_t zOrder = 0;
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

class IExternalVideoRender {
 public:
  // Ends the renderer; the render module calls it when it deletes the stream.
  virtual void release() = 0;
  // Called right after creation; non-zero makes the render module release
  // the renderer and give up the stream.
  virtual int initialize() = 0;
  // Render thread of the stream: one call per frame to be shown.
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
