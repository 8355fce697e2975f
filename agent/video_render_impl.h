// The renderer the agent hands to the render module for a view that is one
// of its video stream channels. It refers to the channel weakly: the page's
// connection decides how long the channel lives, the render module how long
// the renderer does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "agent/video_stream_channel.h"
#include "media/video_common/external_video_render.h"

namespace kovra {
namespace agent {

class VideoRenderImpl : public media::IExternalVideoRender, public IVideoChannelCallback {
 public:
  // Binds itself to the channel when it still exists.
  VideoRenderImpl(const std::shared_ptr<VideoStreamChannel>& channel,
                  const media::ExternalVideoRenerContext& context);
  VideoRenderImpl(const VideoRenderImpl&) = delete;
  VideoRenderImpl& operator=(const VideoRenderImpl&) = delete;

  // media::IExternalVideoRender
  void release() override;
  int initialize() override;
  // Render thread: -1 once the channel is gone. The first call after the
  // channel's end tells the render module that the view is gone.
  int deliverFrame(const media::IVideoFrame& videoFrame, int rotation, bool mirrored) override;

  // IVideoChannelCallback
  // Any thread, with the channel ending: only noted. The render module
  // releases renderers under its own lock and takes that lock when told that
  // a view is gone, so telling it from here could deadlock against a release,
  // and a release that didn't wait would leave it to a freed callback. The
  // render thread tells it instead (deliverFrame never overlaps release).
  void onChannelClosed() override;
  void onViewChanged(int32_t width, int32_t height) override;

 private:
  // Unbinds itself from the channel, even one that is ending meanwhile.
  ~VideoRenderImpl() override;

  media::IExternalVideoViewCallback* render_callback_;  // not owned
  std::weak_ptr<VideoStreamChannel> channel_;
  std::shared_ptr<VideoChannelCallbackSlot> slot_;
  std::atomic<bool> channel_closed_{false};
  bool view_destroyed_told_ = false;  // render thread only
};

}  // namespace agent
}  // namespace kovra
