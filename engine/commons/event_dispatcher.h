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
#include "engine/commons/repeated_log.h"

namespace kovra {
namespace commons {

// Called with the unpacker positioned at the frame's service type (offset 2),
// the sender (null for engine commands) and whether the frame came over UDP
// (true for engine commands too).
using event_handler = std::function<void(unpacker&, const ip::sockaddr_t*, bool)>;

// The lines of frames that cannot be read. A peer or server decides how many
// such frames arrive, so each line is written once and then counted. One per
// receiver, used on its thread.
struct frame_error_log {
  repeated_log incomplete{LOG_ERROR, "incomplete packet"};
  repeated_log too_short{LOG_ERROR, "packet length is too small"};
  repeated_log malformed{LOG_WARN, "malformed packet dropped"};

  // A frame whose body did not decode is dropped.
  void report_malformed(uint16_t service_type, uint16_t uri, const unpacker& u);
};

// Handler adapter for one uri: decodes a fresh P from the frame and hands it
// to the held function. A message whose decode ran past the frame is dropped
// (the dispatcher reports it), so a handler never sees a half-read message.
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
    if (u.failed()) return;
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
  // the position at 2 and returns true. The errors go to the caller's lines.
  static bool parse_event(unpacker& u, uint16_t& service_type, uint16_t& uri,
                          frame_error_log& errors);

  // Calls the handler of the uri; an unknown uri is logged as a warning and
  // the frame dropped, as is a frame whose body the handler could not read.
  void dispatch(const ip::sockaddr_t* source, unpacker& u, uint16_t service_type,
                uint16_t uri, bool udp);

  // Dispatches one whole frame held in a string (engine commands): null
  // source, udp true. The string is not consumed. A string longer than 65,535
  // bytes cannot be a frame and is refused with an error line.
  void on_event(const std::string& frame);

  // This receiver's lines for unreadable frames, for the frames it checks
  // itself before the table.
  frame_error_log& errors() { return errors_; }

 private:
  std::unordered_map<uint16_t, event_handler> handlers_;
  frame_error_log errors_;
  repeated_log unknown_uri_{LOG_WARN, "unrecognized uri"};
  repeated_log too_long_{LOG_ERROR, "command frame too long"};
};

}  // namespace commons
}  // namespace kovra
