// Uri table through which every receiver of frames reaches its handlers.
// Each receiver keeps its own table, keyed by uri alone (the service type
// plays no part in the lookup). Everything runs on the engine thread; tables
// are filled while the receiver is built and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"

namespace kovra {
namespace commons {

// Called with the unpacker positioned at the frame's service type (offset 2),
// the sender (null for engine commands) and whether the frame came over UDP
// (true for engine commands too).
using event_handler = std::function<void(unpacker&, const ip::sockaddr_t*, bool)>;

namespace detail {
// Logs that a frame's body did not decode and is dropped.
void report_malformed(uint16_t service_type, uint16_t uri, const unpacker& u);
}  // namespace detail

// Handler adapter for one uri: decodes a fresh P from the frame and hands it
// to the held function. A message whose decode ran past the frame is dropped
// with a warning, so a handler never sees a half-read message.
template <class P>
class bind_handler {
 public:
  using function_type = std::function<void(P&, const ip::sockaddr_t*, bool)>;

  explicit bind_handler(function_type fn) : fn_(std::move(fn)) {}

  template <class R>
  bind_handler(R* receiver, void (R::*method)(P&, const ip::sockaddr_t*, bool))
      : fn_([receiver, method](P& m, const ip::sockaddr_t* from, bool udp) {
          (receiver->*method)(m, from, udp);
        }) {}

  // For handlers that do not care about the transport.
  template <class R>
  bind_handler(R* receiver, void (R::*method)(P&, const ip::sockaddr_t*))
      : fn_([receiver, method](P& m, const ip::sockaddr_t* from, bool) {
          (receiver->*method)(m, from);
        }) {}

  void operator()(unpacker& u, const ip::sockaddr_t* from, bool udp) const {
    P message;
    message.unmarshall(u);
    if (u.failed()) {
      detail::report_malformed(message.service_type, message.uri, u);
      return;
    }
    if (fn_) fn_(message, from, udp);
  }

 private:
  function_type fn_;
};

class event_dispatcher {
 public:
  // Registers the handler of a uri. A uri holds one handler: a second
  // registration is ignored and returns false.
  bool emplace(uint16_t uri, event_handler handler) {
    return handlers_.emplace(uri, std::move(handler)).second;
  }
  bool has_handler(uint16_t uri) const { return handlers_.count(uri) != 0; }
  size_t size() const { return handlers_.size(); }

  // Checks and reads a frame header from an unpacker started at position 0:
  // false (logged as an error) when the buffer is 5 bytes or less or shorter
  // than the declared length; otherwise stores service type and uri, leaves
  // the position at 2 and returns true.
  static bool parse_event(unpacker& u, uint16_t& service_type, uint16_t& uri);

  // Calls the handler of the uri; an unknown uri is logged as a warning and
  // the frame dropped.
  void dispatch(const ip::sockaddr_t* source, unpacker& u, uint16_t service_type,
                uint16_t uri, bool udp);

  // Dispatches one whole frame held in a string (engine commands): null
  // source, udp true. The string is not consumed. A string longer than 65,535
  // bytes cannot be a frame and is refused with an error line.
  void on_event(const std::string& frame);

 private:
  std::unordered_map<uint16_t, event_handler> handlers_;
};

}  // namespace commons
}  // namespace kovra
