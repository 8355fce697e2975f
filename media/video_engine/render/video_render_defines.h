// Contracts between the render manager, the render module, its incoming
// render streams and the platform renderers.
#pragma once

#include <cstdint>

namespace KovraRTC {

class I420VideoFrame;

// The remote uid 4097 and the local preview (capture id 4097) would share a
// stream id if ids alone told streams apart, so streams carry their kind.
enum class RenderStreamKind : uint8_t { kRemote = 0, kPreview = 1 };

struct RenderStreamKey {
  RenderStreamKind kind = RenderStreamKind::kRemote;
  uint32_t id = 0;  // uid of a remote user, capture id of the preview

  static RenderStreamKey Remote(uint32_t uid) { return {RenderStreamKind::kRemote, uid}; }
  static RenderStreamKey Preview(uint32_t captureId) {
    return {RenderStreamKind::kPreview, captureId};
  }
  bool preview() const { return kind == RenderStreamKind::kPreview; }
  // The uid the engine's listener hears: 0 for the preview.
  uint32_t listenerUid() const { return preview() ? 0u : id; }
  uint64_t packed() const { return (static_cast<uint64_t>(kind) << 32) | id; }
  bool operator<(const RenderStreamKey& o) const { return packed() < o.packed(); }
  bool operator==(const RenderStreamKey& o) const { return packed() == o.packed(); }
};

class Clock;

// Where the render path takes its time from, and who runs render passes:
// the streams' own threads, or (externalPasses) a caller that drives the
// clock and calls IncomingVideoStream::RenderOnePass itself.
struct RenderPacing {
  Clock* clock = nullptr;  // null: the real monotonic clock; not owned
  bool externalPasses = false;
};

enum VideoRenderType : int {
  kRenderExternal = 0,
  kRenderCocoa = 2,
  kRenderDefault = 7,
};

// One stream's entry on either side of the incoming render stream.
class VideoRenderCallback {
 public:
  virtual int32_t RenderFrame(uint32_t streamId, I420VideoFrame& frame) = 0;
  // True once after the view behind the callback changed size, with the
  // new size.
  virtual bool CheckViewSizeChanged(int& width, int& height) = 0;
  virtual ~VideoRenderCallback() {}
};

// What the render module reports to the video engine; uids are 0 for the
// local preview.
class VideoRenderListener {
 public:
  virtual ~VideoRenderListener() {}
  virtual void onFirstVideoFrameDrawed(uint32_t uid, int width, int height) = 0;
  virtual void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay) = 0;
  virtual bool onViewSizeChanged(uint32_t uid, int width, int height) = 0;
  virtual void onNewPicRendered(uint32_t uid, int width, int height) = 0;
  virtual void onRemoteVideoRenderRecvStat(uint32_t uid) = 0;
};

// A platform renderer of a render module. Only the operations the render
// module uses are offered.
class VideoRenderPlatform {
 public:
  virtual ~VideoRenderPlatform() {}
  virtual int32_t Init() = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder,
                                                       float left, float top, float right,
                                                       float bottom, int renderMode) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t streamId) = 0;
  virtual int32_t StartRender() = 0;
  virtual VideoRenderType RenderType() = 0;
  virtual int32_t SetRenderOverflowMode(uint32_t streamId, int mode) = 0;
  virtual int32_t SetViewOrientation(uint32_t streamId, int orientation) = 0;
  virtual int32_t SetRotateInfo(int frameRotation, int renderRotation) = 0;
  virtual int32_t SetCameraOrientation(int a, int b) = 0;
};

}  // namespace KovraRTC
