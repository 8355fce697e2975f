/*
 * Turns a raw frame into one handler call. on_event wraps a string in an unpacker, parse_event
 * checks the six-byte header, and dispatch looks up the uri and runs its handler. Unreadable
 * frames end in a log line, not in an error to the sender.
 */
#include "engine/commons/event_dispatcher.h"

#include "engine/commons/log.h"

namespace kovra {
namespace commons {

void frame_error_log::report_malformed(uint16_t service_type, uint16_t uri, const unpacker& u) {
  malformed.write("malformed packet dropped: service type %u uri %u length %u",
                  static_cast<unsigned>(service_type), static_cast<unsigned>(uri),
                  static_cast<unsigned>(u.length()));
}

bool event_dispatcher::parse_event(unpacker& u, uint16_t& service_type, uint16_t& uri,
                                   frame_error_log& errors) {
  // The header is three 16-bit fields (length, service type, uri), so 6 bytes is the least that
  // can be read.
  if (u.length() <= 5) {
    errors.incomplete.write("incomplete packet: length=%d", static_cast<int>(u.length()));
    return false;
  }
  const uint16_t declared = u.pop_uint16();
  const uint16_t type = u.pop_uint16();
  const uint16_t id = u.pop_uint16();
  if (u.failed()) {
    // Only when the caller did not start at position 0 as it should.
    errors.incomplete.write("incomplete packet: length=%d", static_cast<int>(u.length()));
    return false;
  }
  service_type = type;
  uri = id;
  // Only a shortfall is refused: with 20 declared, 18 bytes fail and 24 pass. Type and uri are
  // already stored by then, even though the result is false.
  if (u.length() < declared) {
    errors.too_short.write("packet length is too small: expected=%d actual=%d",
                           static_cast<int>(declared), static_cast<int>(u.length()));
    return false;
  }
  u.set_position(2);
  return true;
}

void event_dispatcher::dispatch(const ip::sockaddr_t* source, unpacker& u,
                                uint16_t service_type, uint16_t uri, bool udp) {
  auto it = handlers_.find(uri);  // keyed by uri alone
  if (it == handlers_.end()) {
    unknown_uri_.write("unrecognized uri %d", static_cast<int>(uri));
    return;
  }
  // emplace accepts an empty function, and calling one would throw; such a frame is dropped
  // without a log line.
  if (!it->second) return;
  it->second(u, source, udp);
  // The handler read past the frame: its message was dropped.
  if (u.failed()) errors_.report_malformed(service_type, uri, u);
}

void event_dispatcher::on_event(const std::string& frame) {
  if (frame.size() > kMaxFrameLength) {
    too_long_.write("command frame too long: length=%zu", frame.size());
    return;
  }
  unpacker u(frame.data(), frame.size(), 0, false);
  uint16_t service_type = 0;
  uint16_t uri = 0;
  if (parse_event(u, service_type, uri, errors_)) dispatch(nullptr, u, service_type, uri, true);
}

}  // namespace commons
}  // namespace kovra
