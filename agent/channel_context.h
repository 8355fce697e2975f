// The record a server keeps for each open page connection. The servers
// create and own it; the agent reads and writes its state and stream fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kovra {
namespace agent {

// Identifies one connection of a server. It is the same weak reference the
// WebSocket library hands out, so the library's own headers stay out of
// everything that only passes handles around.
using connection_handle = std::weak_ptr<void>;

enum channel_state : int32_t {
  CHANNEL_STATE_NEW = 0,
  CHANNEL_STATE_CONTROL = 1,
  CHANNEL_STATE_VIDEO = 2,
};

struct channel_context {
  // 0 new, 1 control connection, 2 video connection; written by the agent.
  int32_t state = CHANNEL_STATE_NEW;
  // Position of the owning server in the manager's list.
  int32_t server_index = 0;
  // User id of the video stream carried (0 for the local preview).
  uint32_t uid = 0;
  // Size of the page's view in pixels, 0 when not given.
  int32_t view_width = 0;
  int32_t view_height = 0;
  connection_handle connection;
  // The Origin header of the connection's handshake: video connections must
  // come from the control connection's page.
  std::string origin;
  // Whether the handshake carried an Origin header at all (a browser page
  // always sends one; a local program usually doesn't).
  bool has_origin = false;
};

}  // namespace agent
}  // namespace kovra
