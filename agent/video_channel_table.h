// The agent's video channel table (uid -> channel, 0 the local preview)
// with its channels lock, and the render factory operation that looks a
// view up in it. The agent derives from this class, so that it is the
// engine's external video render factory.
//
// Channels are never destroyed under the channels lock: a channel's end
// calls into the render module, which holds its own lock while it calls
// createRenderInstance. Every operation that takes a channel out of the
// table therefore hands it back to be dropped after the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "agent/channel_context.h"
#include "agent/video_stream_channel.h"
#include "media/video_common/external_video_render.h"

namespace kovra {
namespace agent {

class video_channel_table : public media::IExternalVideoRenderFactory {
 public:
  using channel_ptr = std::shared_ptr<VideoStreamChannel>;
  using channel_map = std::unordered_map<uint32_t, channel_ptr>;

  video_channel_table() = default;
  video_channel_table(const video_channel_table&) = delete;
  video_channel_table& operator=(const video_channel_table&) = delete;

  // Render module: a renderer bound to the channel whose address is the
  // context's view; null without a view or for an unknown one.
  media::IExternalVideoRender* createRenderInstance(
      const media::ExternalVideoRenerContext& context) override;

  // The channel whose address is view; the caller holds channels_mutex().
  channel_ptr find_channel(const void* view) const;

  // Puts channel in uid's place; returns the channel it replaced.
  channel_ptr replace_channel(uint32_t uid, channel_ptr channel);
  // Takes record's uid out when its channel belongs to record.
  channel_ptr remove_channel(const channel_context& record);
  // Empties the table.
  std::vector<channel_ptr> take_all_channels();
  bool has_channel(uint32_t uid) const;
  // False when uid has no channel.
  bool set_channel_mute_state(uint32_t uid, bool mute);
  // The channel's statistics read (which starts a new window); false when
  // uid has no channel.
  bool get_channel_stats(uint32_t uid, int32_t* rate, int32_t* dropped);

  // For the agent's own compound changes of the table.
  std::mutex& channels_mutex() const { return channels_mutex_; }
  channel_map& channels() { return channels_; }

 protected:
  ~video_channel_table() override;

 private:
  mutable std::mutex channels_mutex_;
  channel_map channels_;
};

}  // namespace agent
}  // namespace kovra
