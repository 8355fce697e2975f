// One video stream shown by the page: the frames the engine renders for a
// uid go out on the page's video connection as four binary messages each
// (a 20-byte big-endian image header, then the Y, U and V planes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/channel_context.h"
#include "media/video_engine/external_video_render.h"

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

// Placement values of the render context, kept for the view.
struct VideoViewProperties {
  int32_t streamId = 0;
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
  // agent's channels lock: the renderer calls into the render module.
  ~VideoStreamChannel();
  VideoStreamChannel(const VideoStreamChannel&) = delete;
  VideoStreamChannel& operator=(const VideoStreamChannel&) = delete;

  // The renderer bound to the channel, or null. A non-null one hears the
  // page's view size at once when the page gave one.
  void setVideoChannelCallback(IVideoChannelCallback* callback);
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

 private:
  // Fills frame_buffer_; false when the frame can't be put on the wire.
  bool buildFrame(const media::IVideoFrame& frame, int rotation, bool mirrored,
                  size_t* plane_sizes);

  video_channel_host& agent_;
  std::vector<uint8_t> frame_buffer_;  // render thread only
  bool refusal_logged_ = false;        // render thread only
  VideoViewProperties view_properties_;
  connection_handle connection_;
  std::atomic<IVideoChannelCallback*> callback_{nullptr};
  std::atomic<int32_t> frames_{0};
  std::atomic<int32_t> dropped_{0};
  std::atomic<bool> muted_{false};
  std::atomic<bool> announce_pending_{false};
  int64_t window_start_ = 0;  // statistics read only
  const channel_context record_;
};

}  // namespace agent
}  // namespace kovra
