// What a video stream channel needs of the agent that owns it: whether the
// agent is in a channel, the servers to send on, and the stream
// announcement. The agent implements it; tests put a recording fake here.
#pragma once

#include <cstdint>

namespace kovra {
namespace agent {

class websocket_server_manager;

class video_channel_host {
 public:
  // True from the join success event until the leave event; read without
  // locks from the render threads.
  virtual bool is_in_channel() const = 0;
  virtual websocket_server_manager& server_manager() = 0;
  // Sends {"command":"onAddVideoStream","uid": uid} on the control
  // connection; unless forced, only when no video channel shows the uid.
  virtual void onAddVideoStream(uint32_t uid, bool forced) = 0;

 protected:
  ~video_channel_host() = default;
};

}  // namespace agent
}  // namespace kovra
