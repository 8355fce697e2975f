/*
 * Keeps shared pointers to the video channels by uid and binds new renderers to them. The agent's
 * lookups go by uid, while the render module passes a view pointer that is compared with the
 * channels' addresses. Operations that take channels out move the pointers to a local or to the
 * caller.
 */
#include "agent/video_channel_table.h"

#include <utility>

#include "agent/video_render_impl.h"

namespace kovra {
namespace agent {

video_channel_table::~video_channel_table() {
  // Declared outside the locked block, so the channels swapped into it end after the unlock.
  channel_map channels;
  {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    channels.swap(channels_);
  }
}

media::IExternalVideoRender* video_channel_table::createRenderInstance(
    const media::ExternalVideoRenerContext& context) {
  if (!context.view) return nullptr;
  // Outlives the locked block: another thread may remove the channel right after the unlock, and
  // this reference may then be the last.
  channel_ptr channel;
  {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    channel = find_channel(context.view);
    if (channel) return new VideoRenderImpl(channel, context);
  }
  return nullptr;
}

// A linear search, as the map is keyed by uid. The view is only compared, never dereferenced.
video_channel_table::channel_ptr video_channel_table::find_channel(const void* view) const {
  for (const auto& entry : channels_)
    if (entry.second && entry.second.get() == view) return entry.second;
  return nullptr;
}

video_channel_table::channel_ptr video_channel_table::replace_channel(uint32_t uid,
                                                                      channel_ptr channel) {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  // A new uid gets an empty slot here, so the swap hands back null; a uid in use hands back its
  // old channel.
  channel_ptr& slot = channels_[uid];
  std::swap(slot, channel);
  return channel;
}

video_channel_table::channel_ptr video_channel_table::remove_channel(
    const channel_context& record) {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto it = channels_.find(record.uid);
  // The uid alone isn't enough: replace_channel may have put a newer channel there, which an old
  // record must not remove.
  if (it == channels_.end() || !it->second || !it->second->isSameChannel(record)) return nullptr;
  channel_ptr removed = std::move(it->second);
  channels_.erase(it);
  return removed;
}

std::vector<video_channel_table::channel_ptr> video_channel_table::take_all_channels() {
  std::vector<channel_ptr> out;
  std::lock_guard<std::mutex> lock(channels_mutex_);
  out.reserve(channels_.size());
  for (auto& entry : channels_) out.push_back(std::move(entry.second));
  channels_.clear();
  return out;
}

bool video_channel_table::has_channel(uint32_t uid) const {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto it = channels_.find(uid);
  // A slot may hold a null pointer, which doesn't count as a channel.
  return it != channels_.end() && it->second;
}

bool video_channel_table::set_channel_mute_state(uint32_t uid, bool mute) {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto it = channels_.find(uid);
  if (it == channels_.end() || !it->second) return false;
  it->second->setChannelMuteState(mute);
  return true;
}

bool video_channel_table::get_channel_stats(uint32_t uid, int32_t* rate, int32_t* dropped) {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto it = channels_.find(uid);
  if (it == channels_.end() || !it->second) return false;
  it->second->getAndClearChannelStats(rate, dropped);
  return true;
}

}  // namespace agent
}  // namespace kovra
