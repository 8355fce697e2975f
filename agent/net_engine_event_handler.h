// How the WebSocket servers hand connections and text messages to the agent.
// Every call comes from the loop thread of the server that owns the record.
#pragma once

#include <string>

#include "agent/channel_context.h"

namespace kovra {
namespace agent {

class net_engine_event_handler {
 public:
  virtual bool on_channel_validate() = 0;
  virtual bool is_channel_alive(channel_context* context) = 0;
  virtual void on_channel_established(channel_context* context, bool reset) = 0;
  // Fills reply (which comes in empty) with the text to send back, if any;
  // a non-zero result makes the server close the connection.
  virtual int on_channel_message(channel_context* context, const std::string& message,
                                 std::string& reply) = 0;
  virtual void on_channel_closed(channel_context* context) = 0;

 protected:
  // Not deleted through this interface: the agent owns itself.
  ~net_engine_event_handler() = default;
};

}  // namespace agent
}  // namespace kovra
