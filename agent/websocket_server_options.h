// What a local WebSocket server accepts and how long it waits: the checks of
// the handshake and the bounds that keep one page (or any local program)
// from taking the agent's memory, descriptors or CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/origin_allow_list.h"

namespace kovra {
namespace agent {

// The largest message a page may send; the biggest command ("setParameters"
// with a long JSON text) is far below it. A longer one closes with 1009.
constexpr size_t kMaxMessageSize = 1024 * 1024;
// Open connections (and handshakes under way) per server; one more is
// refused at the handshake with 503.
constexpr size_t kMaxConnections = 64;
// A connection that sends no message at all this long after its handshake
// is closed (1008 "idle"); every page sends its first command at once.
constexpr uint32_t kIdleTimeoutMs = 15000;
// How often the idle connections are looked for.
constexpr uint32_t kIdleCheckIntervalMs = 1000;
// Pause before accepting again after accept failed (out of descriptors).
constexpr uint32_t kAcceptRetryDelayMs = 100;

struct websocket_server_options {
  // The one host name accepted in the Host header besides "127.0.0.1".
  std::string loopback_host_name;
  // Origins whose pages may connect; null is an empty list.
  std::shared_ptr<const origin_allow_list> allowed_origins;
  size_t max_message_size = kMaxMessageSize;
  size_t max_connections = kMaxConnections;
  // Measured on commons::steady_ms, so tests can drive it.
  uint32_t idle_timeout_ms = kIdleTimeoutMs;
  uint32_t idle_check_interval_ms = kIdleCheckIntervalMs;
  uint32_t accept_retry_delay_ms = kAcceptRetryDelayMs;
  // The WebSocket library's line per connection and handshake; off, only
  // its errors are written.
  bool access_log = false;
};

}  // namespace agent
}  // namespace kovra
