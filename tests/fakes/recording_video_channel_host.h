// The agent as a video stream channel sees it: an in-channel flag the test
// sets, the real server manager, and stream announcements that are recorded
// and, when a connection is given, sent on it as the agent would.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/channel_context.h"
#include "agent/video_channel_host.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"

namespace kovra {
namespace fakes {

class recording_video_channel_host final : public agent::video_channel_host {
 public:
  explicit recording_video_channel_host(agent::websocket_server_manager& manager)
      : manager_(manager) {}

  bool is_in_channel() const override { return in_channel_.load(); }
  agent::websocket_server_manager& server_manager() override { return manager_; }
  void onAddVideoStream(uint32_t uid, bool forced) override {
    agent::connection_handle connection;
    int server_index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      announcements_.emplace_back(uid, forced);
      connection = announce_connection_;
      server_index = announce_server_index_;
    }
    if (auto server = manager_.get_server(server_index); server && !connection.expired())
      server->send_message(connection,
                           "{\"command\":\"onAddVideoStream\",\"uid\":" + std::to_string(uid) + "}");
  }

  void set_in_channel(bool on) { in_channel_.store(on); }
  void set_announce_connection(const agent::connection_handle& connection, int server_index) {
    std::lock_guard<std::mutex> lock(mutex_);
    announce_connection_ = connection;
    announce_server_index_ = server_index;
  }
  std::vector<std::pair<uint32_t, bool>> announcements() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return announcements_;
  }

 private:
  agent::websocket_server_manager& manager_;
  std::atomic<bool> in_channel_{true};
  mutable std::mutex mutex_;
  std::vector<std::pair<uint32_t, bool>> announcements_;
  agent::connection_handle announce_connection_;
  int announce_server_index_ = 0;
};

}  // namespace fakes
}  // namespace kovra
