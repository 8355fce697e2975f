// Every media edge packet and broadcast payload against frames built by hand
// from the documented layouts: the packer must produce exactly those bytes,
// the unpacker must read them back field for field, every truncation must
// fail without reading past the end, and a count larger than the bytes left
// must fail as well.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/packet.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/engine/transport/wire_bytes.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using commons::event_dispatcher;
using commons::packer;
using commons::unpacker;
using kovra::test::frame_bytes;
using kovra::test::WireBytes;

// The twelve bytes of these three ids are all different, so a wrong byte order or two swapped id
// fields changes the frame. On the wire kCid reads 44 33 22 11.
constexpr uint32_t kCid = 0x11223344;
constexpr uint32_t kUid = 0x55667788;
constexpr uint32_t kPeer = 0x99aabbcc;

// Binary payloads, with a zero byte inside.
const std::string kPayload("\x01\x00\xfe" "abc", 6);
// The explicit length is needed because the third byte is zero. Built from the literal alone, the
// string would stop after 80 c9.
const std::string kRtcp("\x80\xc9\x00\x01", 4);

// Outcome of one decode attempt. It starts out as a failure, so a result that was not filled in
// cannot pass for a good decode.
struct DecodeResult {
  bool failed = true;
  bool fields_match = false;
  size_t remaining = 0;
};

// One row of the table. The packet type is hidden behind std::function members, so rows for
// unrelated packet classes fit in one vector and each test can loop over them without knowing the
// types. golden() fills every member except fresh_body, which stays empty unless a helper sets it
// afterwards.
struct GoldenCase {
  std::string name;
  uint16_t service_type = 0;
  uint16_t uri = 0;
  WireBytes body;             // hand-built from the layout
  std::string fresh_body;     // a fresh packet's body; empty: all zero bytes
  // Service type and uri as a default-constructed packet carries them, to be checked against the
  // numbers typed into the table.
  std::function<std::pair<uint16_t, uint16_t>()> fresh_header;
  std::function<std::string()> encode_filled;  // frame of the filled packet
  std::function<std::string()> encode_fresh;   // frame of a fresh packet
  // Decodes bytes (from `start`) and compares the fields with the filled packet.
  std::function<DecodeResult(const std::string& bytes, uint16_t start)> decode;
  // Registers a counting handler for the packet's uri.
  std::function<void(event_dispatcher&, int*)> bind;

  // Built anew from the body on each call. The header adds 6 bytes, so a position in body sits 6
  // further on in the frame.
  std::string frame() const { return frame_bytes(service_type, uri, body.bytes()); }
};

// A negative result from pack() becomes an empty string. A frame has at least 6 bytes, so a failed
// pack shows up as a mismatch in the filled comparison and trips the size check in the fresh one.
template <class P>
std::string wire_packets_encode(const P& p) {
  packer pk;
  const int n = p.pack(pk);
  return n < 0 ? std::string() : std::string(pk.data(), static_cast<size_t>(n));
}

// Builds a row for packet type P, which the caller names explicitly so that a plain lambda
// converts to the std::function parameter. The fill function sets the fields and must agree with
// the hand-built body value for value. The fields function returns the members to compare, and a
// member left out of it is not checked after decoding.
template <class P, class Fields>
GoldenCase golden(const std::string& name, uint16_t service_type, uint16_t uri,
                  std::function<void(P&)> fill, WireBytes body, Fields fields) {
  GoldenCase c;
  c.name = name;
  c.service_type = service_type;
  c.uri = uri;
  c.body = std::move(body);
  // The closures stored in the row run long after golden() has returned, so they capture what they
  // need by value. This one needs nothing but the type P.
  c.fresh_header = [] {
    P p;
    return std::make_pair(p.service_type, p.uri);
  };
  c.encode_filled = [fill] {
    P p;
    fill(p);
    return wire_packets_encode(p);
  };
  c.encode_fresh = [] { return wire_packets_encode(P()); };
  // Runs the unpacker over the given bytes and compares the outcome with a packet freshly filled
  // by the same function that encode_filled uses. The start position is the caller's choice: 2
  // skips the length word and leaves the service type as the next thing to read.
  c.decode = [fill, fields](const std::string& bytes, uint16_t start) {
    // An exact-size heap copy: a read past its end is caught by the sanitizer.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // The size passed is that of the shortened copy, and the start may lie beyond it: with a cut
    // of 0 or 1 byte and start 2 there is nothing to read, and the result must be a failure.
    unpacker u(copy.get(), bytes.size(), start);
    P got;
    got.unmarshall(u);
    DecodeResult r;
    r.failed = u.failed();
    r.remaining = u.remaining();
    P want;
    fill(want);
    // The tuples made by std::tie hold references into got and want, so both packets must still be
    // alive here. Comparing the tuples compares the values referred to.
    r.fields_match = got.service_type == want.service_type && got.uri == want.uri &&
                     fields(got) == fields(want);
    return r;
  };
  // Registers under the uri without the service type. Several rows share a uri (0, 25 and 100 each
  // occur more than once), so each row needs a dispatcher of its own. The handler keeps the raw
  // pointer, and the counter must therefore outlive every dispatch.
  c.bind = [uri](event_dispatcher& d, int* calls) {
    d.emplace(uri, commons::bind_handler<P>(
                       [calls](P&, const commons::ip::sockaddr_t*, bool) { ++*calls; }));
  };
  return c;
}

// ---------------------------------------------------------------- shared values

receive_meta sample_meta() {
  receive_meta m;
  m.seq_begin = 0x01020304;
  m.packets = 0x0506;
  m.duration = 0x0708;
  m.receive_ts = 0x1112131415161718ull;
  return m;
}

// The 16 wire bytes of sample_meta(). The two functions repeat the same literals on purpose, one
// as fields and one as bytes, and must be changed together.
void put_meta(WireBytes& w) {
  w.u32(0x01020304).u16(0x0506).u16(0x0708).u64(0x1112131415161718ull);
}

simple_receive_stat_data sample_stat() {
  simple_receive_stat_data s;
  s.meta = sample_meta();
  s.bandwidth = 0x2122;
  // The values differ from each other, so two jitter entries written in the wrong order would be
  // noticed.
  s.jitter = {0x3132, 0x3334, 0x3536, 0x3738, 0x393a};
  s.loss.values = {0x4142, 0x4344};
  s.loss.lost_400 = 0x45;
  s.loss.lost_800 = 0x46;
  s.loss.lost = 0x47;
  s.delay = 0x5152;
  s.packet_rate = 0x5354;
  return s;
}

// Wire form of sample_stat(), 41 bytes long. It writes into the caller's builder instead of
// returning a string, because the offset of the loss count must be recorded relative to the whole
// body. The count lies 28 bytes into the stat (16 meta, 2 bandwidth, 10 jitter), so in
// PSpeakerReport, after two ids, it is recorded as 36.
void put_stat(WireBytes& w) {
  put_meta(w);
  w.u16(0x2122);
  w.u16(0x3132).u16(0x3334).u16(0x3536).u16(0x3738).u16(0x393a);
  w.count(2).u16(0x4142).u16(0x4344).u8(0x45).u8(0x46).u8(0x47);
  w.u16(0x5152).u16(0x5354);
}

// Three consecutive values from a base, so that each field is recognisable: base 100 gives 101,
// 102, 103 and base 200 gives 201, 202, 203, which are the numbers written out in the PPong1_v4
// body.
LastMileStat sample_last_mile(uint32_t base) {
  LastMileStat s;
  s.clientSent = base + 1;
  s.serverReceived = base + 2;
  s.serverSent = base + 3;
  return s;
}

Video3Header sample_header() {
  Video3Header h;
  h.frameTs = 0x00a1b2c3;
  h.tag1 = 0xd1;
  h.tag2 = 0xd2;
  h.typeAndStream = 0x12;  // delta frame, medium stream
  h.codecKind = 2;
  // Evaluates to 21, or 0x15. put_header() spells out the same expression, so both must change
  // together.
  h.sizeFlags = (5 << 2) | 1;
  h.interop = 10;
  return h;
}

// Wire form of sample_header(), 16 bytes. The last six are zeros for which sample_header() sets no
// field, so the packer has to produce them from a header whose remaining state is untouched.
void put_header(WireBytes& w) {
  w.u32(0x00a1b2c3).u8(0xd1).u8(0xd2).u8(0x12).u8(2).u8((5 << 2) | 1).u8(10).u16(0).u32(0);
}

// The address is handed over in network byte order, hence htonl, while the port is an ordinary
// host integer. The two parts follow different byte orders on the wire too.
std::vector<commons::address_info_v1> sample_addresses() {
  return {commons::address_info_v1(htonl(0x0a010203), 4001),
          commons::address_info_v1(htonl(0xc0a80001), 0x1234)};
}

void put_addresses(WireBytes& w) {
  // The address in its usual byte order, then the port little-endian.
  w.count(2).raw(std::string("\x0a\x01\x02\x03", 4)).u16(4001);
  // The length argument keeps the zero byte inside the address. This entry ends up as c0 a8 00 01
  // 34 12, six bytes, with only the port reversed.
  w.raw(std::string("\xc0\xa8\x00\x01", 4)).u16(0x1234);
}

// A fresh audio packet: every field zero, the length word derived from the
// empty payload.
std::string fresh_audio_body() {
  WireBytes w;
  // The length word is 7 although the payload is empty, which matches the bytes that follow it: 1
  // for the flags, 4 for the media timestamp and 2 for the payload's own length prefix. This is
  // why a fresh audio body is not all zeros and needs an expected value of its own.
  w.u32(0).u32(0).u16(0).u16(0).u16(7).u8(0).u32(0).str("");
  return w.bytes();
}

// Row for the packets that share the audio layout, with service type 1 fixed. The length word is
// the payload size plus 7, so with the six-byte kPayload it is 13.
template <class P>
GoldenCase audio_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).u16(0xa1a2).u16(0xb1b2).u16(static_cast<uint16_t>(kPayload.size() + 7))
      .u8(0xc1).u32(0xd1d2d3d4).str(kPayload);
  GoldenCase c = golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.seq = 0xa1a2;
        p.sentTs = 0xb1b2;
        // Set by hand because the length is among the compared fields. Left at its default, it
        // would not equal the 13 that the decoder reads from the frame.
        p.length = static_cast<uint16_t>(kPayload.size() + 7);
        p.payloadFlags = 0xc1;
        p.mediaTs = 0xd1d2d3d4;
        p.payload = kPayload;
      },
      w,
      [](const P& p) {
        return std::tie(p.cid, p.uid, p.seq, p.sentTs, p.length, p.payloadFlags, p.mediaTs,
                        p.payload);
      });
  // Set after golden() returns, since golden() has no parameter for it. Without it the fresh
  // packet would be compared with zeros and fail on the length word.
  c.fresh_body = fresh_audio_body();
  return c;
}

// Row for the video layout in which the payload sits in the middle, with the frame timestamp and
// the flags behind it. The body is 25 bytes, its single count at offset 12.
template <class P>
GoldenCase old_video_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).u16(0x0102).u16(0x0304).str(kPayload).u32(0x00050607).u8(0x98);
  return golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.seq = 0x0102;
        p.sentTs = 0x0304;
        p.payload = kPayload;
        p.frameTs = 0x00050607;
        p.flags = 0x98;
      },
      w,
      [](const P& p) {
        return std::tie(p.cid, p.uid, p.seq, p.sentTs, p.payload, p.frameTs, p.flags);
      });
}

// Row for listener reports, which hold two counted containers. The address count is recorded at
// body offset 12. The 14 address bytes and the first 28 of the stat then put the loss count at 54.
template <class P>
GoldenCase listener_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).u32(kPeer);
  put_addresses(w);
  put_stat(w);
  return golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.peerUid = kPeer;
        p.addresses = sample_addresses();
        p.stat = sample_stat();
      },
      w, [](const P& p) { return std::tie(p.cid, p.uid, p.peerUid, p.addresses, p.stat); });
}

template <class P>
GoldenCase rtcp_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).str(kRtcp);
  return golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.rtcp = kRtcp;
      },
      w, [](const P& p) { return std::tie(p.cid, p.uid, p.rtcp); });
}

// The third word is expected to be zero and the fill function leaves it alone, so this row also
// checks the default of the reserved field, both when packing and after decoding.
template <class P>
GoldenCase stream_subscription_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).u32(0).u32(0x5);
  return golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.streamFlags = 0x5;
      },
      w, [](const P& p) { return std::tie(p.cid, p.uid, p.reserved, p.streamFlags); });
}

template <class P>
GoldenCase bitrate_case(const std::string& name, uint16_t uri) {
  WireBytes w;
  w.u32(kCid).u32(kUid).u32(kPeer).u32(1);
  return golden<P>(
      name, 1, uri,
      [](P& p) {
        p.cid = kCid;
        p.uid = kUid;
        p.peerUid = kPeer;
        p.streamType = 1;
      },
      w, [](const P& p) { return std::tie(p.cid, p.uid, p.peerUid, p.streamType); });
}

// Row for a packet without a body, whose frame is the bare 6-byte header. Two empty tuples compare
// equal, so the match rests on service type and uri.
template <class P>
GoldenCase empty_broadcast_case(const std::string& name, uint16_t service_type) {
  return golden<P>(name, service_type, 0, [](P&) {}, WireBytes(),
                   [](const P&) { return std::tie(); });
}

// The codecs are deliberately not in ascending order. The bytes must come out as 8, 0, 120, so the
// container has to keep the order it was given.
template <class P>
GoldenCase codec_list_case(const std::string& name, uint16_t service_type) {
  WireBytes w;
  w.count(3).u8(8).u8(0).u8(120);
  return golden<P>(
      name, service_type, 0, [](P& p) { p.codecs = {8, 0, 120}; }, w,
      [](const P& p) { return std::tie(p.codecs); });
}

// ---------------------------------------------------------------- the table

std::vector<GoldenCase> media_edge_cases() {
  // Each row is built in its own block, so the builder can be called w throughout. A builder still
  // has to be complete before it is passed to golden(), which takes a copy.
  std::vector<GoldenCase> cases;

  {
    WireBytes w;
    w.u32(kCid).u32(kUid);
    cases.push_back(golden<PQuitZel>(
        "PQuitZel", 1, 3,
        [](PQuitZel& p) {
          p.cid = kCid;
          p.uid = kUid;
        },
        w, [](const PQuitZel& p) { return std::tie(p.cid, p.uid); }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0102).u64(0x0102030405060708ull);
    cases.push_back(golden<PPing2_v2>(
        "PPing2_v2", 1, 20,
        [](PPing2_v2& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x0102;
          p.ts = 0x0102030405060708ull;
        },
        w, [](const PPing2_v2& p) { return std::tie(p.cid, p.uid, p.seq, p.ts); }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid);
    put_stat(w);
    cases.push_back(golden<PSpeakerReport>(
        "PSpeakerReport", 1, 21,
        [](PSpeakerReport& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.stat = sample_stat();
        },
        w, [](const PSpeakerReport& p) { return std::tie(p.cid, p.uid, p.stat); }));
  }
  cases.push_back(listener_case<PListenerAudioReport_v2>("PListenerAudioReport_v2", 22));
  cases.push_back(audio_case<PAudioData_v2>("PAudioData_v2", 25));
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(kPeer).count(3).u16(5).u16(70).u16(300);
    cases.push_back(golden<PAudioRexferReq_v2>(
        "PAudioRexferReq_v2", 1, 26,
        [](PAudioRexferReq_v2& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          // Filled out of order, while the expected bytes are 5, 70, 300: the sequences must be
          // packed in ascending order.
          p.seqs = {300, 5, 70};
        },
        w,
        [](const PAudioRexferReq_v2& p) { return std::tie(p.cid, p.uid, p.peerUid, p.seqs); }));
  }
  cases.push_back(audio_case<PAudioRexferRes_v2>("PAudioRexferRes_v2", 27));
  {
    const std::string json = "{\"rtc.resend\":true}";
    WireBytes w;
    w.u32(kCid).u32(kUid).str(json);
    cases.push_back(golden<PTestCommand>(
        "PTestCommand", 1, 29,
        [json](PTestCommand& p) {
          // The string is captured by value, because the fill function is stored in the row and
          // runs after this block has ended.
          p.cid = kCid;
          p.uid = kUid;
          p.parameters = json;
        },
        w, [](const PTestCommand& p) { return std::tie(p.cid, p.uid, p.parameters); }));
  }
  {
    // A muted-video broadcast payload: its own frame, service type 4, uri 0.
    const std::string inner("\x06\x00\x04\x00\x00\x00", 6);
    WireBytes w;
    // The inner frame is opaque here. The one recorded count is its outer length at body offset 8,
    // so the tamper test does not touch the length word inside it.
    w.u32(kCid).u32(kUid).str(inner);
    cases.push_back(golden<PBroadcastPacket>(
        "PBroadcastPacket", 1, 31,
        [inner](PBroadcastPacket& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.payload = inner;
        },
        w, [](const PBroadcastPacket& p) { return std::tie(p.cid, p.uid, p.payload); }));
  }
  {
    // A video billing report frame as the inner report.
    WireBytes inner;
    // The inner length is 24: a 6-byte header, four 32-bit words and a 16-bit zero. That last zero
    // is written with u16 and not count, and only the bytes of this builder are passed on, so no
    // offset inside the report is recorded.
    inner.u16(6 + 16 + 2).u16(1).u16(100).u32(kCid).u32(kUid).u32(3).u32(1).u16(0);
    WireBytes w;
    w.u32(kCid).u32(kUid).str(inner.bytes());
    const std::string report = inner.bytes();
    cases.push_back(golden<PUserReport>(
        "PUserReport", 1, 34,
        [report](PUserReport& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.report = report;
        },
        w, [](const PUserReport& p) { return std::tie(p.cid, p.uid, p.report); }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(kPeer);
    put_meta(w);
    w.u16(0x6162).u16(0x6364).u16(0x6566).u16(0x6768);
    cases.push_back(golden<PAudioReport_v4>(
        "PAudioReport_v4", 1, 35,
        [](PAudioReport_v4& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          p.meta = sample_meta();
          p.delay = 0x6162;
          p.jitterDelay = 0x6364;
          p.jitterLost = 0x6566;
          p.jitterExtra = 0x6768;
        },
        w,
        [](const PAudioReport_v4& p) {
          return std::tie(p.cid, p.uid, p.peerUid, p.meta, p.delay, p.jitterDelay, p.jitterLost,
                          p.jitterExtra);
        }));
  }
  {
    WireBytes w;
    // No ids here: the body is just these four bytes and the whole frame is 10.
    w.u16(0x0102).u16(0x0304);
    cases.push_back(golden<PPongET>(
        "PPongET", 1, 65,
        [](PPongET& p) {
          p.seq = 0x0102;
          p.ts = 0x0304;
        },
        w, [](const PPongET& p) { return std::tie(p.seq, p.ts); }));
  }
  {
    // Details in ascending key order whatever the insertion order.
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(7).u64(0x0000018c0a0b0c0dull);
    // This body records five offsets: the entry count, the three detail strings and the ticket
    // behind them. The keys are fixed-size words and are not recorded.
    w.count(3).u32(1).str("3.2.1").u32(3).str("dev-1").u32(14).str("room");
    w.str("ticket!");
    cases.push_back(golden<PLoginZel_v6>(
        "PLoginZel_v6", 1, 68,
        [](PLoginZel_v6& p) {
          p.cid = kCid;
          p.uid = kUid;
          // The field is taken from the class constant while the body has a literal 7. Raising the
          // constant therefore fails this row until the literal is changed as well.
          p.proto = PLoginZel_v6::kProtocolVersion;
          p.ts = 0x0000018c0a0b0c0dull;
          p.details[14] = "room";
          p.details[1] = "3.2.1";
          p.details[3] = "dev-1";
          p.ticket = "ticket!";
        },
        w,
        [](const PLoginZel_v6& p) {
          return std::tie(p.cid, p.uid, p.proto, p.ts, p.details, p.ticket);
        }));
  }
  {
    WireBytes w;
    // The result code comes before the ids, unlike in most rows of this table.
    w.u32(2).u32(kCid).u32(kUid).u64(0x0000018c01020304ull);
    cases.push_back(golden<PLoginZelRes_v2>(
        "PLoginZelRes_v2", 1, 69,
        [](PLoginZelRes_v2& p) {
          p.code = 2;
          p.cid = kCid;
          p.uid = kUid;
          p.serverTs = 0x0000018c01020304ull;
        },
        w,
        [](const PLoginZelRes_v2& p) { return std::tie(p.code, p.cid, p.uid, p.serverTs); }));
  }
  cases.push_back(listener_case<PListenerVideoReport>("PListenerVideoReport", 70));
  cases.push_back(bitrate_case<PVideoBitrateReq>("PVideoBitrateReq", 82));
  cases.push_back(bitrate_case<PVideoBitrateRes>("PVideoBitrateRes", 83));
  {
    WireBytes w;
    // The trailing eight zero bytes stand for the reserved field, which is not filled but is
    // compared.
    w.u32(kCid).u32(kUid).u32(kPeer).u8(0x7e).u32(0x01020304).u64(0);
    cases.push_back(golden<PVideoDownlinkStat>(
        "PVideoDownlinkStat", 1, 86,
        [](PVideoDownlinkStat& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          p.statByte = 0x7e;
          p.receivedBytes = 0x01020304;
        },
        w,
        [](const PVideoDownlinkStat& p) {
          return std::tie(p.cid, p.uid, p.peerUid, p.statByte, p.receivedBytes, p.reserved);
        }));
  }
  cases.push_back(old_video_case<PVideoDataHigh>("PVideoDataHigh", 87));
  cases.push_back(old_video_case<PVideoDataLow>("PVideoDataLow", 91));
  cases.push_back(stream_subscription_case<PStreamSubscriptionReq>("PStreamSubscriptionReq", 94));
  cases.push_back(stream_subscription_case<PStreamSubscriptionRes>("PStreamSubscriptionRes", 95));
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0a0b).u16(0x0c0d).str(kPayload);
    cases.push_back(golden<PBroadcastPacket3>(
        "PBroadcastPacket3", 1, 97,
        [](PBroadcastPacket3& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x0a0b;
          p.sentTs = 0x0c0d;
          p.payload = kPayload;
        },
        w,
        [](const PBroadcastPacket3& p) {
          return std::tie(p.cid, p.uid, p.seq, p.sentTs, p.payload);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(kPeer).u32(1);
    cases.push_back(golden<PVideoSwitchStreamReq>(
        "PVideoSwitchStreamReq", 1, 100,
        [](PVideoSwitchStreamReq& p) {
          p.cid = kCid;
          p.requesterUid = kUid;
          p.targetUid = kPeer;
          p.streamType = 1;
        },
        w,
        [](const PVideoSwitchStreamReq& p) {
          return std::tie(p.cid, p.requesterUid, p.targetUid, p.streamType);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(3).u32(2);
    // Each peer entry takes 14 bytes (4 + 4 + 2 + 2 + 2), so with two of them the body is 18 + 28
    // = 46 bytes. A count of 3 would find nothing left for the third entry.
    w.count(2);
    w.u32(7).u32(0x45).u16(640).u16(360).u16(15);
    w.u32(9).u32(0x0b).u16(1280).u16(720).u16(30);
    cases.push_back(golden<PVideoBilling_v2>(
        "PVideoBilling_v2", 1, 100,
        [](PVideoBilling_v2& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.profile = 3;
          p.flags = 2;
          PPeerState_v2 a;
          a.uid = 7;
          a.state = 0x45;
          a.width = 640;
          a.height = 360;
          a.fps = 15;
          PPeerState_v2 b;
          b.uid = 9;
          b.state = 0x0b;
          b.width = 1280;
          b.height = 720;
          b.fps = 30;
          p.peers = {a, b};
        },
        w,
        [](const PVideoBilling_v2& p) {
          return std::tie(p.cid, p.uid, p.profile, p.flags, p.peers);
        }));
  }
  cases.push_back(old_video_case<PVideoDataMedium>("PVideoDataMedium", 101));
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u8(0xee).count(2);
    w.u16(0x0102).u16(1).u16(2).u16(3).u16(4).u16(5).u8(6).u16(700).u16(800);
    w.u16(0x0304).u16(11).u16(12).u16(13).u16(14).u16(15).u8(16).u16(900).u16(1000);
    cases.push_back(golden<PPresenterReport>(
        "PPresenterReport", 1, 102,
        [](PPresenterReport& p) {
          p.cid = kCid;
          p.uid = kUid;
          // A reserved field with a non-zero value, so the row fails if the codec drops the byte
          // or writes a constant zero in its place. The reserved words of the two stats below work
          // the same way.
          p.reserved = 0xee;
          video_stat a;
          a.reserved = 0x0102;
          a.jitter = {1, 2, 3, 4, 5};
          a.lost = 6;
          a.rate1 = 700;
          a.rate2 = 800;
          video_stat b;
          b.reserved = 0x0304;
          b.jitter = {11, 12, 13, 14, 15};
          b.lost = 16;
          b.rate1 = 900;
          b.rate2 = 1000;
          p.stats = {a, b};
        },
        w,
        [](const PPresenterReport& p) {
          return std::tie(p.cid, p.uid, p.reserved, p.stats);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x2122).u16(0x2324);
    put_header(w);
    w.str(kPayload);
    cases.push_back(golden<PVideoData3>(
        "PVideoData3", 1, 103,
        [](PVideoData3& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x2122;
          p.sentTs = 0x2324;
          p.header = sample_header();
          p.payload = kPayload;
        },
        w,
        [](const PVideoData3& p) {
          return std::tie(p.cid, p.uid, p.seq, p.sentTs, p.header, p.payload);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(kPeer).count(2).u16(9).u16(0xfff0).u32(0xabcdef01).u8(2);
    cases.push_back(golden<PVideoRexferReq4>(
        "PVideoRexferReq4", 1, 107,
        [](PVideoRexferReq4& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          // Packed as 9 and then 0xfff0, so the order is plain numeric order. Sequence numbers
          // near the wrap-around get no special treatment.
          p.seqs = {0xfff0, 9};
          p.requestTag = 0xabcdef01;
          p.streamType = 2;
        },
        w,
        [](const PVideoRexferReq4& p) {
          return std::tie(p.cid, p.uid, p.peerUid, p.seqs, p.requestTag, p.streamType);
        }));
  }
  {
    WireBytes w;
    // Same start as PVideoData3, but with the request tag between the send time and the header.
    w.u32(kCid).u32(kUid).u16(0x3132).u16(0x3334).u32(0xabcdef01);
    put_header(w);
    w.str(kPayload);
    cases.push_back(golden<PVideoRexferRes4>(
        "PVideoRexferRes4", 1, 108,
        [](PVideoRexferRes4& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x3132;
          p.sentTs = 0x3334;
          p.requestTag = 0xabcdef01;
          p.header = sample_header();
          p.payload = kPayload;
        },
        w,
        [](const PVideoRexferRes4& p) {
          return std::tie(p.cid, p.uid, p.seq, p.sentTs, p.requestTag, p.header, p.payload);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u32(kPeer).u16(0x4142).u8(1);
    cases.push_back(golden<PVideoStreamSwitchReq>(
        "PVideoStreamSwitchReq", 1, 109,
        [](PVideoStreamSwitchReq& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          p.requestId = 0x4142;
          p.streamType = 1;
        },
        w,
        [](const PVideoStreamSwitchReq& p) {
          return std::tie(p.cid, p.uid, p.peerUid, p.requestId, p.streamType);
        }));
  }
  {
    WireBytes w;
    // The peer's id follows the channel word directly, and the next word is the reserved one. It
    // is filled with a non-zero pattern so that its position is checked too.
    w.u32(kCid).u32(kPeer).u32(0x5a5b5c5d).u16(0x4142).u32(0).u8(1);
    cases.push_back(golden<PVideoStreamSwitchRes>(
        "PVideoStreamSwitchRes", 1, 110,
        [](PVideoStreamSwitchRes& p) {
          p.cid = kCid;
          p.peerUid = kPeer;
          p.reserved = 0x5a5b5c5d;
          p.requestId = 0x4142;
          p.code = 0;
          p.streamType = 1;
        },
        w,
        [](const PVideoStreamSwitchRes& p) {
          return std::tie(p.cid, p.peerUid, p.reserved, p.requestId, p.code, p.streamType);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0708).u32(1000).u32(2000).u64(0x0000000012345678ull);
    cases.push_back(golden<PPing1_v4>(
        "PPing1_v4", 1, 111,
        [](PPing1_v4& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x0708;
          p.audioSent = 1000;
          p.videoSent = 2000;
          p.ts = 0x0000000012345678ull;
        },
        w,
        [](const PPing1_v4& p) {
          return std::tie(p.cid, p.uid, p.seq, p.audioSent, p.videoSent, p.ts);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0708);
    w.u32(101).u32(102).u32(103);  // audio
    w.u32(201).u32(202).u32(203);  // video
    w.u64(0x0000000012345678ull).u64(0x0000018c00000001ull);
    w.count(2).u32(7).u16(40).u32(0x80000000u).u16(250);
    cases.push_back(golden<PPong1_v4>(
        "PPong1_v4", 1, 112,
        [](PPong1_v4& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 0x0708;
          p.audio = sample_last_mile(100);
          p.video = sample_last_mile(200);
          p.ts = 0x0000000012345678ull;
          p.serverTs = 0x0000018c00000001ull;
          // The large key is given first but must be packed second. That holds only when keys
          // compare as unsigned: read as a signed number, 0x80000000 is negative and would come
          // before 7.
          p.peerDelays = {{0x80000000u, 250}, {7, 40}};
        },
        w,
        [](const PPong1_v4& p) {
          return std::tie(p.cid, p.uid, p.seq, p.audio, p.video, p.ts, p.serverTs,
                          p.peerDelays);
        }));
  }
  {
    const std::string padding(40, '\x5a');
    WireBytes w;
    w.u16(0x1112).u16(0x1314).str(padding);
    cases.push_back(golden<PPing2ET>(
        "PPing2ET", 1, 113,
        [padding](PPing2ET& p) {
          p.seq = 0x1112;
          p.ts = 0x1314;
          p.padding = padding;
        },
        w, [](const PPing2ET& p) { return std::tie(p.seq, p.ts, p.padding); }));
  }
  cases.push_back(rtcp_case<PKovraRTCPToClient>("PKovraRTCPToClient", 115));
  cases.push_back(rtcp_case<PKovraRTCPToZel>("PKovraRTCPToZel", 116));
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0203).u32(0x04050607).u32(0x08090a0b).str(kPayload);
    cases.push_back(golden<PStreamMessage>(
        "PStreamMessage", 1, 119,
        [](PStreamMessage& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.streamId = 0x0203;
          p.seq = 0x04050607;
          p.sentTs = 0x08090a0b;
          p.payload = kPayload;
        },
        w,
        [](const PStreamMessage& p) {
          return std::tie(p.cid, p.uid, p.streamId, p.seq, p.sentTs, p.payload);
        }));
  }
  {
    WireBytes w;
    // The word after the list has the size of a list element. With the count raised to 4, the
    // decoder would take 0x0c0d0e0f as a fourth sequence and then have no bytes left for nakTs,
    // which is how the failure comes about.
    w.u32(kCid).u32(kUid).u32(kPeer).u16(0x0203).count(3).u32(30).u32(10).u32(20)
        .u32(0x0c0d0e0f);
    cases.push_back(golden<PStreamMessageNak>(
        "PStreamMessageNak", 1, 120,
        [](PStreamMessageNak& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.peerUid = kPeer;
          p.streamId = 0x0203;
          p.seqs = {30, 10, 20};  // a list keeps its order
          p.nakTs = 0x0c0d0e0f;
        },
        w,
        [](const PStreamMessageNak& p) {
          return std::tie(p.cid, p.uid, p.peerUid, p.streamId, p.seqs, p.nakTs);
        }));
  }
  {
    WireBytes w;
    // The PStreamMessage body with one more word at the end, placed after the payload.
    w.u32(kCid).u32(kUid).u16(0x0203).u32(0x04050607).u32(0x08090a0b).str(kPayload)
        .u32(0x0c0d0e0f);
    cases.push_back(golden<PStreamMessageRexferred>(
        "PStreamMessageRexferred", 1, 121,
        [](PStreamMessageRexferred& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.streamId = 0x0203;
          p.seq = 0x04050607;
          p.sentTs = 0x08090a0b;
          p.payload = kPayload;
          p.nakTs = 0x0c0d0e0f;
        },
        w,
        [](const PStreamMessageRexferred& p) {
          return std::tie(p.cid, p.uid, p.streamId, p.seq, p.sentTs, p.payload, p.nakTs);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(0x0203).u32(17).u32(0x08090a0b).u32(0x04050607);
    cases.push_back(golden<PStreamMessageSync>(
        "PStreamMessageSync", 1, 122,
        [](PStreamMessageSync& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.streamId = 0x0203;
          p.syncSeq = 17;
          p.sentTs = 0x08090a0b;
          p.lastSeq = 0x04050607;
        },
        w,
        [](const PStreamMessageSync& p) {
          return std::tie(p.cid, p.uid, p.streamId, p.syncSeq, p.sentTs, p.lastSeq);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u64(0x0000018c11223344ull).u16(1).u16(2).str("role-key");
    cases.push_back(golden<PClientRoleChangeReq>(
        "PClientRoleChangeReq", 1, 123,
        [](PClientRoleChangeReq& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.ts = 0x0000018c11223344ull;
          p.seq = 1;
          p.role = 2;
          p.roleKey = "role-key";
        },
        w,
        [](const PClientRoleChangeReq& p) {
          return std::tie(p.cid, p.uid, p.ts, p.seq, p.role, p.roleKey);
        }));
  }
  {
    WireBytes w;
    w.u32(kCid).u32(kUid).u16(3).u16(1).u32(0x10);
    cases.push_back(golden<PClientRoleChangeRes>(
        "PClientRoleChangeRes", 1, 124,
        [](PClientRoleChangeRes& p) {
          p.cid = kCid;
          p.uid = kUid;
          p.seq = 3;
          p.role = 1;
          p.code = 0x10;
        },
        w,
        [](const PClientRoleChangeRes& p) {
          return std::tie(p.cid, p.uid, p.seq, p.role, p.code);
        }));
  }
  return cases;
}

// Most of these payloads are told apart by service type and have uri 0. PPeerState and
// PAudioData_v2 are the exceptions, with uri 2 and 25.
std::vector<GoldenCase> broadcast_cases() {
  namespace bc = broadcast;
  std::vector<GoldenCase> cases;
  cases.push_back(empty_broadcast_case<bc::PMuteAudio>("broadcast::PMuteAudio", 1));
  {
    WireBytes w;
    w.u32(kPeer).str(kRtcp);
    cases.push_back(golden<bc::PVideoRtcp>(
        "broadcast::PVideoRtcp", 3, 0,
        [](bc::PVideoRtcp& p) {
          p.peerUid = kPeer;
          p.rtcp = kRtcp;
        },
        w, [](const bc::PVideoRtcp& p) { return std::tie(p.peerUid, p.rtcp); }));
  }
  cases.push_back(empty_broadcast_case<bc::PMuteVideo>("broadcast::PMuteVideo", 4));
  cases.push_back(empty_broadcast_case<bc::PQuit>("broadcast::PQuit", 5));
  cases.push_back(empty_broadcast_case<bc::PUnmuteAudio>("broadcast::PUnmuteAudio", 6));
  cases.push_back(empty_broadcast_case<bc::PUnmuteVideo>("broadcast::PUnmuteVideo", 7));
  {
    const std::string msg = "{\"netob\":1}";
    WireBytes w;
    w.str(msg);
    cases.push_back(golden<bc::PNetOb>(
        "broadcast::PNetOb", 8, 0, [msg](bc::PNetOb& p) { p.payload = msg; }, w,
        [](const bc::PNetOb& p) { return std::tie(p.payload); }));
  }
  cases.push_back(
      codec_list_case<bc::PUnsupportedAudioCodec>("broadcast::PUnsupportedAudioCodec", 10));
  cases.push_back(
      codec_list_case<bc::PUnsupportedVideoCodec>("broadcast::PUnsupportedVideoCodec", 11));
  {
    WireBytes w;
    // The final zero byte is the reserved field, left at its default by the fill function.
    w.u32(0x00010203).u8(2).u8(0);
    cases.push_back(golden<bc::PPeerState>(
        "broadcast::PPeerState", 0, 2,
        [](bc::PPeerState& p) {
          p.state = 0x00010203;
          p.networkType = 2;
        },
        w,
        [](const bc::PPeerState& p) { return std::tie(p.state, p.networkType, p.reserved); }));
  }
  // Service type, uri and bytes equal those of the media edge row for PAudioData_v2. The class is
  // a different one, so it is checked separately.
  cases.push_back(audio_case<bc::PAudioData_v2>("broadcast::PAudioData_v2", 25));
  return cases;
}

std::vector<GoldenCase> all_cases() {
  std::vector<GoldenCase> all = media_edge_cases();
  // The vector returned by broadcast_cases() lives until the loop ends, so its rows can be moved
  // out instead of copied.
  for (GoldenCase& c : broadcast_cases()) all.push_back(std::move(c));
  return all;
}

// ---------------------------------------------------------------- tests

TEST(WirePacketsTest, TableCoversEveryMediaEdgeUri) {
  // The uri table of the media edge, service type 1 (uri 100 twice: at top
  // level and inside a user report).
  const std::multiset<uint16_t> want = {3,  20, 21, 22, 25, 26, 27, 29,  31,  34,  35,
                                        65, 68, 69, 70, 82, 83, 86, 87,  91,  94,  95,
                                        97, 100, 100, 101, 102, 103, 107, 108, 109, 110, 111,
                                        112, 113, 115, 116, 119, 120, 121, 122, 123, 124};
  // A multiset, because uri 100 has two rows. A set would merge them, and losing one of the two
  // would go unnoticed. A new row needs its uri added to the wanted list as well.
  std::multiset<uint16_t> got;
  for (const GoldenCase& c : media_edge_cases()) {
    EXPECT_EQ(c.service_type, 1) << c.name;
    got.insert(c.uri);
  }
  EXPECT_EQ(got, want);
}

TEST(WirePacketsTest, GoldenFramesRoundTrip) {
  for (const GoldenCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const std::string frame = c.frame();

    const auto header = c.fresh_header();
    EXPECT_EQ(header.first, c.service_type);
    EXPECT_EQ(header.second, c.uri);

    EXPECT_EQ(c.encode_filled(), frame) << "packer output differs from the layout";

    // The socket layer hands over the frame positioned at the service type.
    const DecodeResult r = c.decode(frame, 2);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.fields_match);
    EXPECT_EQ(r.remaining, 0u) << "decode must consume exactly the body";

    // A fresh packet has every field zero.
    const std::string fresh = c.encode_fresh();
    // An ASSERT and not an EXPECT, because substr(6) throws on a string shorter than 6 bytes. A
    // failure here ends the test, so the remaining rows are not run.
    ASSERT_GE(fresh.size(), 6u);
    const std::string fresh_body = fresh.substr(6);
    if (c.fresh_body.empty()) {
      // The zeros are made as long as the body itself, so this checks the values and not the
      // length.
      EXPECT_EQ(fresh_body, std::string(fresh_body.size(), '\0'));
    } else {
      EXPECT_EQ(fresh_body, c.fresh_body);
    }
  }
}

TEST(WirePacketsTest, EveryTruncationFails) {
  for (const GoldenCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const std::string frame = c.frame();
    // Cuts run from an empty input to one byte short of the frame. The length word keeps its old
    // value, since decoding starts behind it; what must stop the unpacker is the number of bytes
    // it was given.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
      const DecodeResult r = c.decode(frame.substr(0, cut), 2);
      EXPECT_TRUE(r.failed) << "cut at " << cut << " of " << frame.size();
    }
  }
}

TEST(WirePacketsTest, DispatcherDeliversWholeFramesOnly) {
  for (const GoldenCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    // A new dispatcher and counter for each row, as rows may share a uri.
    event_dispatcher d;
    int calls = 0;
    c.bind(d, &calls);

    auto dispatch = [&d](const std::string& bytes) {
      // Starts at 0 here, unlike the direct decodes, because parse_event() is given the frame with
      // its length word.
      unpacker u(bytes.data(), bytes.size(), 0);
      uint16_t st = 0;
      uint16_t uri = 0;
      if (!event_dispatcher::parse_event(u, st, uri, d.errors())) return;
      // The counting handler ignores its address and bool arguments.
      d.dispatch(nullptr, u, st, uri, true);
    };

    dispatch(c.frame());
    EXPECT_EQ(calls, 1);

    // Frames whose own length says they end early: the header checks pass,
    // the body does not decode, and the handler is not called.
    const std::string frame = c.frame();
    // Begins at 6 so that the header stays complete. For packets without a body the loop does not
    // run at all.
    for (size_t cut = 6; cut < frame.size(); ++cut) {
      std::string shorter = frame.substr(0, cut);
      // Rewrites the length word, low byte first, to agree with the cut. A frame cut to 25 bytes
      // begins with 19 00.
      shorter[0] = static_cast<char>(cut & 0xff);
      shorter[1] = static_cast<char>(cut >> 8);
      dispatch(shorter);
    }
    // The counter still holds the 1 from the whole frame, so a single delivery of a shortened
    // frame would make it 2 or more.
    EXPECT_EQ(calls, 1);
  }
}

TEST(WirePacketsTest, CountsLargerThanTheBytesLeftFail) {
  size_t tampered = 0;
  for (const GoldenCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<size_t>& offsets = c.body.count_offsets();
    const std::string frame = c.frame();
    // Returns a changed copy, so each attempt starts from the intact frame. Recorded offsets count
    // from the start of the body, hence the 6.
    auto patched = [&frame](size_t body_offset, uint16_t value) {
      std::string f = frame;
      f[6 + body_offset] = static_cast<char>(value & 0xff);
      f[6 + body_offset + 1] = static_cast<char>(value >> 8);
      return f;
    };
    for (size_t off : offsets) {
      // Far more than the frame holds: refused at the count.
      EXPECT_TRUE(c.decode(patched(off, 0xffff), 2).failed) << "count at " << off;
      ++tampered;
    }
    if (!offsets.empty()) {
      // One more than was written, on the last count: everything after it
      // has a fixed size, so the frame is one element short.
      const size_t off = offsets.back();
      // The casts to uint8_t come first because char may be signed. A low byte of 0x90 would
      // otherwise extend to 0xff90 and overwrite the high byte.
      const uint16_t n = static_cast<uint16_t>(static_cast<uint8_t>(frame[6 + off]) |
                                               (static_cast<uint8_t>(frame[7 + off]) << 8));
      // For the old video layout the payload length goes from 6 to 7. The payload then takes the
      // first byte of the frame timestamp, the timestamp takes the flags byte, and nothing is left
      // for the flags.
      EXPECT_TRUE(c.decode(patched(off, static_cast<uint16_t>(n + 1)), 2).failed);
    }
  }
  // Guards against a loop that tests nothing, for instance if offsets were no longer recorded. The
  // present tables give 38.
  EXPECT_GT(tampered, 30u);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
