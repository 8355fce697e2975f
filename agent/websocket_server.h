// One local WebSocket server: listens on 127.0.0.1, validates handshakes,
// keeps the table of open connections, passes text messages up to the event
// handler and sends text and binary messages down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/channel_context.h"

namespace kovra {
namespace agent {

class net_engine_event_handler;

// Writes a binary message's bytes straight into the buffer the connection
// sends, so that a video plane is copied once on its way to the socket.
class video_message_writer {
 public:
  // Exactly the message's length of bytes at dst.
  virtual void write(uint8_t* dst) const = 0;

 protected:
  ~video_message_writer() = default;
};

class websocket_server {
 public:
  virtual ~websocket_server() = default;

  // Listens on 127.0.0.1 at port (0 lets the system choose, see
  // listening_port) and runs the loop on a thread of its own, or on the
  // calling thread until stopped when run_in_caller. 0, or -1 when the server
  // can't listen or accept (port in use, TLS files unusable). Started once.
  virtual int start(uint16_t port, bool run_in_caller) = 0;
  // Set before start; doesn't change while the server runs.
  virtual void set_event_handler(net_engine_event_handler* handler) = 0;
  // Sends a text message; never trimmed. On failure the connection is closed
  // (1001) and -1 returned.
  virtual int send_message(const connection_handle& connection, std::string&& text) = 0;
  // Sends one binary message. With count given and clear-before-send on for
  // the connection, whole groups of count stale messages still waiting in the
  // connection's queue are dropped first and count comes back as the number
  // of messages dropped (0 when none). On failure the connection is closed
  // (1001) and -1 returned.
  virtual int send_video_stream(const connection_handle& connection, const void* data,
                                size_t length, int* count) = 0;
  // The same for a message of length bytes that writer puts in place.
  virtual int send_video_stream(const connection_handle& connection, size_t length,
                                const video_message_writer& writer, int* count) = 0;
  // Bytes the first form has copied out of callers' buffers so far (the
  // second copies nothing of its own).
  virtual uint64_t copied_video_bytes() const = 0;
  // On for a video connection: stale whole frames are dropped from the
  // connection's queue before a new one is queued, and the socket's send
  // buffer is kept small so that frames wait in that queue, not the kernel.
  virtual void set_clear_before_send(const connection_handle& connection, bool on) = 0;

  // Stops the loop and joins its thread, then closes the listening socket and
  // the sockets of the open connections (without a close handshake and
  // without telling the handler). Also run by the destructor.
  virtual void stop() = 0;
  // The port listened on after a successful start, else 0.
  virtual uint16_t listening_port() const = 0;

  // Asks the server's loop to stop accepting and to close every open
  // connection with 1001 "going away" (the program is ending); returns at
  // once. New handshakes are refused with 503 from then on.
  virtual void close_all_connections() = 0;
  // Connections open or in their handshake.
  virtual size_t open_connections() const = 0;
};

}  // namespace agent
}  // namespace kovra
