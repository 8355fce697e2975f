// Wire frames of the media edge and control-server protocols: the frame
// unpacker and the bind_handler decoder of every uri, the broadcast payloads
// inside PBroadcastPacket, the inner report frames and the wire records.
// Also the login details map built from arbitrary facts.
// Input: one selector byte, then the bytes under test.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/transport/broadcast_packets.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_login_details.h"
#include "engine/transport/zel_records.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_packets.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;
using namespace kovra::rtc::protocol;

// Holds the decoders that selectors 0 to 2 send whole frames to. Both zel entries are filled by
// the same calls, since fuzz::add_decoder takes the whole array, while zelk has a single entry.
// Packet types are listed by hand, so a new one is reached through these selectors only after a
// line for it is added in the constructor.
struct Tables {
  commons::event_dispatcher zel[2];
  commons::event_dispatcher zelk[1];
  commons::event_dispatcher payloads[1];

  Tables() {
    fuzz::add_decoder<PLoginZel_v6>(zel);
    fuzz::add_decoder<PLoginZelRes_v2>(zel);
    fuzz::add_decoder<PPing1_v4>(zel);
    fuzz::add_decoder<PPong1_v4>(zel);
    fuzz::add_decoder<PPing2_v2>(zel);
    fuzz::add_decoder<PQuitZel>(zel);
    fuzz::add_decoder<PAudioData_v2>(zel);
    fuzz::add_decoder<PAudioRexferRes_v2>(zel);
    fuzz::add_decoder<PAudioRexferReq_v2>(zel);
    fuzz::add_decoder<PVideoData3>(zel);
    fuzz::add_decoder<PVideoDataHigh>(zel);
    fuzz::add_decoder<PVideoDataLow>(zel);
    fuzz::add_decoder<PVideoDataMedium>(zel);
    fuzz::add_decoder<PVideoRexferReq4>(zel);
    fuzz::add_decoder<PVideoRexferRes4>(zel);
    fuzz::add_decoder<PVideoStreamSwitchReq>(zel);
    fuzz::add_decoder<PVideoStreamSwitchRes>(zel);
    fuzz::add_decoder<PVideoBitrateReq>(zel);
    fuzz::add_decoder<PVideoBitrateRes>(zel);
    fuzz::add_decoder<PStreamSubscriptionReq>(zel);
    fuzz::add_decoder<PStreamSubscriptionRes>(zel);
    fuzz::add_decoder<PVideoSwitchStreamReq>(zel);
    fuzz::add_decoder<PStreamMessage>(zel);
    fuzz::add_decoder<PStreamMessageRexferred>(zel);
    fuzz::add_decoder<PStreamMessageNak>(zel);
    fuzz::add_decoder<PStreamMessageSync>(zel);
    fuzz::add_decoder<PBroadcastPacket>(zel);
    fuzz::add_decoder<PBroadcastPacket3>(zel);
    fuzz::add_decoder<PClientRoleChangeReq>(zel);
    fuzz::add_decoder<PClientRoleChangeRes>(zel);
    fuzz::add_decoder<PPing2ET>(zel);
    fuzz::add_decoder<PPongET>(zel);
    fuzz::add_decoder<PUserReport>(zel);
    fuzz::add_decoder<PAudioReport_v4>(zel);
    fuzz::add_decoder<PListenerAudioReport_v2>(zel);
    fuzz::add_decoder<PListenerVideoReport>(zel);
    fuzz::add_decoder<PSpeakerReport>(zel);
    fuzz::add_decoder<PPresenterReport>(zel);
    fuzz::add_decoder<PVideoDownlinkStat>(zel);
    fuzz::add_decoder<PVideoBilling_v2>(zel);
    fuzz::add_decoder<PKovraRTCPToZel>(zel);
    fuzz::add_decoder<PKovraRTCPToClient>(zel);
    fuzz::add_decoder<PTestCommand>(zel);

    // These go into a table of their own, so selector 2 tries a frame against these eight types
    // and not against the zel packets above.
    fuzz::add_decoder<PCreateChannelAndGetAddrs_v3>(zelk);
    fuzz::add_decoder<PCreateChannelAndGetAddrs_v4>(zelk);
    fuzz::add_decoder<PCreateChannelAndGetAddrs_Res_v3>(zelk);
    fuzz::add_decoder<PCreateChannelAndGetAddrs_Res_v4>(zelk);
    fuzz::add_decoder<PGetZel_v1>(zelk);
    fuzz::add_decoder<PGetZel_v2>(zelk);
    fuzz::add_decoder<PGetZel_Res_v1>(zelk);
    fuzz::add_decoder<PGetZel_Res_v2>(zelk);
  }
};

// P must be default-constructible and acceptable to both decodeInnerFrame and
// fuzz::check_round_trip. A nonzero decode result is an ordinary outcome for arbitrary bytes and
// ends the attempt quietly; only a message that decoded goes on to the round trip.
template <class P>
void decode_payload(const std::string& payload) {
  P m;
  if (decodeInnerFrame(payload, m) == 0) fuzz::check_round_trip(m);
}

// A broadcast payload as a receiver reads it: its key, then the decoder of
// that key.
void broadcast_payload(const std::string& payload) {
  uint32_t key = 0;
  // A payload whose key can't be read is dropped here, before the switch looks at key.
  if (broadcast::readPayloadKey(payload, key) != 0) return;
  switch (key) {
    // The decoder gets the payload from its beginning, key included, because readPayloadKey only
    // served to choose the type.
    case broadcast::PMuteAudio::KEY: return decode_payload<broadcast::PMuteAudio>(payload);
    case broadcast::PMuteVideo::KEY: return decode_payload<broadcast::PMuteVideo>(payload);
    case broadcast::PQuit::KEY: return decode_payload<broadcast::PQuit>(payload);
    case broadcast::PUnmuteAudio::KEY: return decode_payload<broadcast::PUnmuteAudio>(payload);
    case broadcast::PUnmuteVideo::KEY: return decode_payload<broadcast::PUnmuteVideo>(payload);
    case broadcast::PVideoRtcp::KEY: return decode_payload<broadcast::PVideoRtcp>(payload);
    case broadcast::PNetOb::KEY: return decode_payload<broadcast::PNetOb>(payload);
    case broadcast::PUnsupportedAudioCodec::KEY:
      return decode_payload<broadcast::PUnsupportedAudioCodec>(payload);
    case broadcast::PUnsupportedVideoCodec::KEY:
      return decode_payload<broadcast::PUnsupportedVideoCodec>(payload);
    case broadcast::PPeerState::KEY: return decode_payload<broadcast::PPeerState>(payload);
    // Audio data is the one payload here whose type lives outside the broadcast namespace, so its
    // case uses a separate key constant instead of a KEY member of the type.
    case broadcast::kAudioDataKey: return decode_payload<PAudioData_v2>(payload);
    default: return;
  }
}

// The inner report of a PUserReport: any of the report packets.
void inner_report(const std::string& frame) {
  uint16_t service_type = 0;
  uint16_t uri = 0;
  // The peek supplies the uri that picks the type; service_type is filled in but takes no part in
  // the choice. The whole frame is then decoded again from its start.
  if (peekInnerFrame(frame, service_type, uri) != 0) return;
  switch (uri) {
    case PAudioReport_v4::URI: return decode_payload<PAudioReport_v4>(frame);
    case PListenerAudioReport_v2::URI: return decode_payload<PListenerAudioReport_v2>(frame);
    case PListenerVideoReport::URI: return decode_payload<PListenerVideoReport>(frame);
    case PSpeakerReport::URI: return decode_payload<PSpeakerReport>(frame);
    case PPresenterReport::URI: return decode_payload<PPresenterReport>(frame);
    case PVideoDownlinkStat::URI: return decode_payload<PVideoDownlinkStat>(frame);
    case PVideoBilling_v2::URI: return decode_payload<PVideoBilling_v2>(frame);
    default: return;
  }
}

// A container of records straight from the bytes, written back and read
// again.
template <class R>
void records(const std::string& bytes) {
  // R needs only the stream operators for a vector of it, since no frame header or uri is read
  // first. Input that fails to parse is skipped, so the abort below concerns only records that
  // were read successfully once.
  commons::unpacker u(bytes.data(), bytes.size());
  std::vector<R> v;
  u >> v;
  if (u.failed()) return;
  commons::packer p;
  p << v;
  // A container that can't be sealed has no packed form to read back, so it is passed over and not
  // treated as an error.
  if (p.seal() < 0) return;
  // Reading starts at position 2, past the first two bytes of the sealed output, whereas the
  // fuzzer's raw bytes above are read from their start.
  commons::unpacker back(p.data(), p.length(), 2);
  std::vector<R> again;
  back >> again;
  // The second read must succeed and give the same number of records. Field values aren't
  // compared, so R needs no equality operator.
  if (back.failed() || again.size() != v.size()) std::abort();
}

// The login details map built from arbitrary facts, carried in a login and
// read back whole.
void login_details(fuzz::Input& in) {
  // The order of these reads is the input format: moving, adding or removing one changes what
  // saved inputs mean from that point on. The casts from u32 let the int fields go negative, for
  // example 0xFFFFFFFF becomes -1.
  LoginDetailsInput d;
  d.version = in.small_string();
  d.networkType = static_cast<int>(in.u32());
  d.deviceId = in.small_string();
  d.localAddress = in.small_string();
  d.sessionId = in.small_string();
  d.bitrateLimit = static_cast<int>(in.u32());
  d.streamFlags = in.u32();
  d.channelProfile = static_cast<int>(in.u32());
  d.clientRole = static_cast<int>(in.u32());
  d.dualStreamMode = in.u8() & 1;
  d.channelName = in.small_string();
  d.info = in.string16();
  d.roleKey = in.string16();
  PLoginZel_v6 login;
  login.details = buildLoginDetails(d);
  commons::packer p;
  // Details that the login can't pack end the run here without an abort. Once packing succeeds,
  // the map must come back equal in full, keys and values alike.
  if (login.pack(p) < 0) return;
  commons::unpacker u(p.data(), p.length(), 2);
  PLoginZel_v6 back;
  back.unmarshall(u);
  if (u.failed() || back.details != login.details) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the life of the process, so the decoders are registered
  // once and later inputs share them. Logging is silenced before the registration starts.
  static Tables* tables = [] {
    fuzz::quiet_log();
    return new Tables();
  }();
  fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  // This case comes before in.rest() because login_details draws typed fields from in, and rest()
  // takes the remaining bytes as one string. The modulus 13 is repeated in the switch below, so
  // both must change together when a case is added. For example, selector 25 gives 12 and comes
  // here, while 26 gives 0 and goes to the first zel table.
  if (selector % 13 == 12) {
    login_details(in);
    return 0;
  }
  const std::string rest = in.rest();
  switch (selector % 13) {
    case 0: fuzz::dispatch_frame(tables->zel[0], rest); break;
    case 1: fuzz::dispatch_frame(tables->zel[1], rest); break;
    case 2: fuzz::dispatch_frame(tables->zelk[0], rest); break;
    case 3: broadcast_payload(rest); break;
    case 4: {
      // A broadcast packet whose payload is then read as a receiver does.
      commons::unpacker u(rest.data(), rest.size(), 0);
      uint16_t st = 0, uri = 0;
      // parse_event supplies the uri that selects the outer type, and the same unpacker then goes
      // on to unmarshall. A frame it rejects ends the case before st or uri is used.
      if (!commons::event_dispatcher::parse_event(u, st, uri, fuzz::frame_errors())) break;
      if (uri == PBroadcastPacket::URI) {
        PBroadcastPacket m;
        m.unmarshall(u);
        // The inner payload is decoded only if the outer packet was read without failure, so a
        // truncated packet never passes on a partly filled string. Selectors 3 and 5 reach the
        // same inner decoders directly, without needing a valid outer packet.
        if (!u.failed()) broadcast_payload(m.payload);
      } else if (uri == PBroadcastPacket3::URI) {
        PBroadcastPacket3 m;
        m.unmarshall(u);
        if (!u.failed()) broadcast_payload(m.payload);
      } else if (uri == PUserReport::URI) {
        PUserReport m;
        m.unmarshall(u);
        if (!u.failed()) inner_report(m.report);
      }
      break;
    }
    case 5: inner_report(rest); break;
    // Selectors 6 to 11 differ only in the record type; the bytes go straight to the container
    // reader with no frame around them.
    case 6: records<LastMileStat>(rest); break;
    case 7: records<Video3Header>(rest); break;
    case 8: records<video_stat>(rest); break;
    case 9: records<PPeerState_v2>(rest); break;
    case 10: records<zel_address_info_v2>(rest); break;
    case 11: records<commons::address_info_v1>(rest); break;
  }
  return 0;
}
