#include "agent/video_render_impl.h"

namespace kovra {
namespace agent {

VideoRenderImpl::VideoRenderImpl(const std::shared_ptr<VideoStreamChannel>& channel,
                                 const media::ExternalVideoRenerContext& context)
    : render_callback_(context.renderCallback), channel_(channel) {
  if (channel) {
    channel->setVideoChannelCallback(this);
    channel->setViewProperties(context);
  }
}

VideoRenderImpl::~VideoRenderImpl() {
  if (std::shared_ptr<VideoStreamChannel> channel = channel_.lock())
    channel->setVideoChannelCallback(nullptr);
}

void VideoRenderImpl::release() { delete this; }

int VideoRenderImpl::initialize() { return 0; }

int VideoRenderImpl::deliverFrame(const media::IVideoFrame& videoFrame, int rotation,
                                  bool mirrored) {
  // Held for the delivery: a channel dropped meanwhile ends after it.
  std::shared_ptr<VideoStreamChannel> channel = channel_.lock();
  if (!channel) return -1;
  return channel->deliverFrame(videoFrame, rotation, mirrored);
}

void VideoRenderImpl::onChannelClosed() {
  if (render_callback_) render_callback_->onViewDestroyed();
}

void VideoRenderImpl::onViewChanged(int32_t width, int32_t height) {
  if (render_callback_) render_callback_->onViewSizeChanged(width, height);
}

}  // namespace agent
}  // namespace kovra
