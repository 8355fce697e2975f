/*
 * Passes video frames to a stream channel it references only weakly, and view size changes back to
 * the render callback. The constructor registers the renderer with the channel and keeps the
 * channel's callback slot, through which the destructor unbinds without needing the channel.
 */
#include "agent/video_render_impl.h"

namespace kovra {
namespace agent {

VideoRenderImpl::VideoRenderImpl(const std::shared_ptr<VideoStreamChannel>& channel,
                                 const media::ExternalVideoRenerContext& context)
    : render_callback_(context.viewCallback), channel_(channel) {
  if (channel) {
    slot_ = channel->callbackSlot();
    channel->setVideoChannelCallback(this);
    channel->setViewProperties(context);
  }
}

VideoRenderImpl::~VideoRenderImpl() {
  if (slot_) slot_->unbind(this);
}

// The object must come from new, as in createRenderInstance, and is gone after this call.
void VideoRenderImpl::release() { delete this; }

int VideoRenderImpl::initialize() { return 0; }

int VideoRenderImpl::deliverFrame(const media::IVideoFrame& videoFrame, int rotation,
                                  bool mirrored) {
  // Held for the delivery: a channel dropped meanwhile ends after it.
  std::shared_ptr<VideoStreamChannel> channel = channel_.lock();
  if (!channel) {
    // An expired channel alone isn't reported: onViewDestroyed needs the closed flag as well and
    // is called at most once.
    if (channel_closed_.load() && !view_destroyed_told_) {
      view_destroyed_told_ = true;
      if (render_callback_) render_callback_->onViewDestroyed();
    }
    return -1;
  }
  return channel->deliverFrame(videoFrame, rotation, mirrored);
}

void VideoRenderImpl::onChannelClosed() { channel_closed_.store(true); }

void VideoRenderImpl::onViewChanged(int32_t width, int32_t height) {
  if (render_callback_) render_callback_->onViewSizeChanged(width, height);
}

}  // namespace agent
}  // namespace kovra
