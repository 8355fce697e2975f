#include "engine/transport/zel_records.h"

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

namespace {

// Reads a record field by field into a fresh copy; a record cut short by the
// end of the frame comes back as a default (all-zero) record and the unpacker
// stays failed, so no half-read values escape.
template <class R, class Reader>
unpacker& read_record(unpacker& u, R& r, Reader read) {
  R tmp;
  read(u, tmp);
  r = u.failed() ? R() : tmp;
  return u;
}

}  // namespace

packer& operator<<(packer& p, const LastMileStat& r) {
  return p << r.clientSent << r.serverReceived << r.serverSent;
}

unpacker& operator>>(unpacker& u, LastMileStat& r) {
  return read_record(u, r, [](unpacker& in, LastMileStat& t) {
    in >> t.clientSent >> t.serverReceived >> t.serverSent;
  });
}

packer& operator<<(packer& p, const Video3Header& r) {
  return p << r.frameTs << r.tag1 << r.tag2 << r.typeAndStream << r.codecKind << r.sizeFlags
           << r.interop << r.reserved1 << r.reserved2;
}

unpacker& operator>>(unpacker& u, Video3Header& r) {
  return read_record(u, r, [](unpacker& in, Video3Header& t) {
    in >> t.frameTs >> t.tag1 >> t.tag2 >> t.typeAndStream >> t.codecKind >> t.sizeFlags >>
        t.interop >> t.reserved1 >> t.reserved2;
  });
}

packer& operator<<(packer& p, const video_stat& r) {
  return p << r.reserved << r.jitter << r.lost << r.rate1 << r.rate2;
}

unpacker& operator>>(unpacker& u, video_stat& r) {
  return read_record(u, r, [](unpacker& in, video_stat& t) {
    in >> t.reserved >> t.jitter >> t.lost >> t.rate1 >> t.rate2;
  });
}

packer& operator<<(packer& p, const PPeerState_v2& r) {
  return p << r.uid << r.state << r.width << r.height << r.fps;
}

unpacker& operator>>(unpacker& u, PPeerState_v2& r) {
  return read_record(u, r, [](unpacker& in, PPeerState_v2& t) {
    in >> t.uid >> t.state >> t.width >> t.height >> t.fps;
  });
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
