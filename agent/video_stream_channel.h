// One video stream shown by the page: the frames the engine renders for a
// uid go out on the page's video connection as four binary messages each
// (a 20-byte big-endian image header, then the Y, U and V planes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/channel_context.h"
#include "agent/websocket_server.h"
#include "media/video_common/external_video_render.h"

namespace kovra {
namespace agent {

class video_channel_host;

// How a channel reaches the renderer bound to it.
class IVideoChannelCallback {
 public:
  virtual void onChannelClosed() = 0;
  virtual void onViewChanged(int32_t width, int32_t height) = 0;

 protected:
  ~IVideoChannelCallback() = default;
};

// The renderer bound to a channel, shared by the channel and the renderer:
// either may end first, each on its own thread, and the slot's lock keeps a
// channel that is going away from calling a renderer that is going away too.
class VideoChannelCallbackSlot {
 public:
  void bind(IVideoChannelCallback* callback);
  // Unbinds callback when it is still the bound one.
  void unbind(IVideoChannelCallback* callback);
  // The channel's end: unbinds the renderer and tells it, under the lock, so
  // the call can't overlap the renderer's end. The renderer must not call
  // into the render module from onChannelClosed.
  void close();

 private:
  std::mutex mutex_;
  IVideoChannelCallback* callback_ = nullptr;
};

// Placement values of the render context, kept for the view.
struct VideoViewProperties {
  int32_t renderMode = 0;
  int32_t zOrder = 0;
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

class VideoStreamChannel {
 public:
  static constexpr size_t kImageHeaderSize = 20;
  // Messages per frame on the wire; the trimming send drops whole groups.
  static constexpr int kMessagesPerFrame = 4;

  // record: the video connection's record, copied.
  VideoStreamChannel(video_channel_host& agent, const channel_context& record);
  // Tells the bound renderer that the view is gone. Never run under the
  // agent's channels lock.
  ~VideoStreamChannel();
  VideoStreamChannel(const VideoStreamChannel&) = delete;
  VideoStreamChannel& operator=(const VideoStreamChannel&) = delete;

  // The renderer bound to the channel, or null. A non-null one hears the
  // page's view size at once when the page gave one.
  void setVideoChannelCallback(IVideoChannelCallback* callback);
  // Where the bound renderer is kept; a renderer holds on to it so that it
  // can unbind itself even while the channel is ending.
  const std::shared_ptr<VideoChannelCallbackSlot>& callbackSlot() const { return callback_; }
  void setViewProperties(const media::ExternalVideoRenerContext& context);
  // Muted channels discard frames; the first frame after unmuting announces
  // the stream again.
  void setChannelMuteState(bool mute);
  // True when record is this channel's uid on the same live connection, or
  // when both connections have gone.
  bool isSameChannel(const channel_context& record) const;
  // Server thread, under the agent's channels lock: the frame rate since the
  // previous read (0 on the first, which starts the window) and the frames
  // the send queue dropped; both counters restart.
  void getAndClearChannelStats(int32_t* rate, int32_t* dropped);

  // Render thread: builds the frame and sends its four messages. 0 when the
  // last send succeeded or the channel is muted, -1 otherwise.
  int deliverFrame(const media::IVideoFrame& frame, int rotation, bool mirrored);

  uint32_t uid() const { return record_.uid; }
  const channel_context& record() const { return record_; }
  VideoViewProperties viewProperties() const { return view_properties_; }
  bool muted() const { return muted_.load(); }

 // Picture bytes the channel has written into outgoing messages (render
  // thread): each plane row goes from the frame straight into the buffer the
  // connection sends, once.
  uint64_t copiedBytes() const { return copied_bytes_; }

 private:
  // One plane's message, written by the connection into its own buffer:
  // rows of the frame's plane at the page's stride, padding zeroed.
  struct plane_writer final : video_message_writer {
    plane_writer() = default;
    plane_writer(const uint8_t* src, size_t src_stride, size_t dst_stride, size_t row,
                 size_t rows, uint64_t& copied)
        : src(src), src_stride(src_stride), dst_stride(dst_stride), row(row), rows(rows),
          size(dst_stride * rows), copied_(&copied) {}
    void write(uint8_t* dst) const override;
    const uint8_t* src = nullptr;
    size_t src_stride = 0;
    size_t dst_stride = 0;
    size_t row = 0;  // bytes of picture per row
    size_t rows = 0;
    size_t size = 0;  // the message's length
    uint64_t* copied_ = nullptr;
  };
  struct header_writer final : video_message_writer {
    void write(uint8_t* dst) const override;
    uint8_t bytes[kImageHeaderSize] = {};
  };

  // Writes the header into header_ and describes the three plane messages;
  // false when the frame can't be put on the wire.
  bool buildFrame(const media::IVideoFrame& frame, int rotation, bool mirrored,
                  plane_writer* planes);

  video_channel_host& agent_;
  header_writer header_;              // render thread only
  uint64_t copied_bytes_ = 0;         // render thread only
  bool refusal_logged_ = false;        // render thread only
  VideoViewProperties view_properties_;
  connection_handle connection_;
  const std::shared_ptr<VideoChannelCallbackSlot> callback_ =
      std::make_shared<VideoChannelCallbackSlot>();
  std::atomic<int32_t> frames_{0};
  std::atomic<int32_t> dropped_{0};
  std::atomic<bool> muted_{false};
  std::atomic<bool> announce_pending_{false};
  int64_t window_start_ = 0;  // statistics read only
  const channel_context record_;
};

}  // namespace agent
}  // namespace kovra
