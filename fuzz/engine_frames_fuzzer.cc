// The engine's own frames: internal command frames through a uri table of
// bind_handler decoders, and engine event packets through the event
// handler's decoding side (which the extended application may also see).
// Input: one selector byte; for events two bytes of event id, then the
// payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtc/api/rtc_event.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/core/rtc_event_packets.h"
#include "engine/rtc/core/stream_rtc_event_handler.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;
using namespace kovra::rtc::protocol;

// Holds a single dispatch table in which each command's uri maps to a decoder that decodes the
// frame, packs it again and aborts if the second packing differs. With only one table there is no
// fallback for a reused uri: add_decoder skips a table that already has the uri and aborts when
// none is left, so two commands sharing a uri would stop the run at construction, before any input
// is read.
struct Commands {
  commons::event_dispatcher table[1];
  Commands() {
    fuzz::add_decoder<CmdStartService>(table);
    fuzz::add_decoder<CmdStopService>(table);
    fuzz::add_decoder<CmdJoinChannel>(table);
    fuzz::add_decoder<CmdLeaveChannel>(table);
    fuzz::add_decoder<CmdSetParameters>(table);
    fuzz::add_decoder<CmdGetParameters>(table);
    fuzz::add_decoder<CmdEchoTest>(table);
    fuzz::add_decoder<CmdCallRate>(table);
    fuzz::add_decoder<CmdSetProfile>(table);
    fuzz::add_decoder<CmdGetProfile>(table);
    fuzz::add_decoder<CmdNetworkInfo>(table);
    fuzz::add_decoder<CmdSetVideoCanvas>(table);
    fuzz::add_decoder<CmdStreamMessage>(table);
    fuzz::add_decoder<CmdReportMessage>(table);
    fuzz::add_decoder<CmdWebAgentVideoStats>(table);
    fuzz::add_decoder<CmdSeiLayout>(table);
    fuzz::add_decoder<CmdReportPimloCounters>(table);
  }
};

// An application handler that takes every callback and keeps nothing; the
// extended form so that the raw event is offered first (and declined).
class SinkHandler : public rtc::IRtcEngineEventHandlerEx {};

// The comparison is between the two packings, not with the input, so a payload that decodes but is
// not in the form packEvent writes is still accepted. A payload that does not unpack, or a first
// pack that fails, ends the check quietly; from then on any failure aborts.
template <class P>
void event_round_trip(const std::string& payload) {
  P p;
  if (!evt::unpackEvent(payload, &p)) return;
  std::string packed;
  if (!evt::packEvent(p, &packed)) return;
  // A fresh object, so a field the second decode leaves unset cannot keep its value from the
  // first.
  P again;
  if (!evt::unpackEvent(packed, &again)) std::abort();
  std::string repacked;
  if (!evt::packEvent(again, &repacked) || repacked != packed) std::abort();
}

void event_packet(uint8_t kind, const std::string& payload) {
  // The modulus must equal the number of cases: it maps every byte onto 0 to 22, so 23 wraps to
  // PError and 255 to PAudioQuality. A new case is unreachable until it is raised.
  switch (kind % 23) {
    case 0: return event_round_trip<evt::PError>(payload);
    case 1: return event_round_trip<evt::PTransportQuality>(payload);
    case 2: return event_round_trip<evt::PAudioQuality>(payload);
    case 3: return event_round_trip<evt::PMediaEngineEvent>(payload);
    case 4: return event_round_trip<evt::PMediaDeviceStateChanged>(payload);
    case 5: return event_round_trip<evt::PApiCallExecuted>(payload);
    case 6: return event_round_trip<evt::PJoinChannel>(payload);
    case 7: return event_round_trip<evt::PCallStats>(payload);
    case 8: return event_round_trip<evt::PNetworkQuality>(payload);
    case 9: return event_round_trip<evt::PPeerDropped>(payload);
    case 10: return event_round_trip<evt::PPeerJoined>(payload);
    case 11: return event_round_trip<evt::PPeerState>(payload);
    case 12: return event_round_trip<evt::PLastmileQuality>(payload);
    case 13: return event_round_trip<evt::PRecap>(payload);
    case 14: return event_round_trip<evt::PPeerVolume>(payload);
    case 15: return event_round_trip<evt::PPeerFirstVideoFrame>(payload);
    case 16: return event_round_trip<evt::PLocalVideoStats>(payload);
    case 17: return event_round_trip<evt::PPeerVideoStats>(payload);
    case 18: return event_round_trip<evt::PFirstVideoFrame>(payload);
    case 19: return event_round_trip<evt::PStreamMessage>(payload);
    case 20: return event_round_trip<evt::PRecordingServiceStatus>(payload);
    case 21: return event_round_trip<evt::PStreamMessageError>(payload);
    case 22: return event_round_trip<evt::PVideoSizeChanged>(payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the whole run, so the later inputs reuse the same table
  // and event handler.
  static Commands* commands = [] {
    fuzz::quiet_log();
    return new Commands();
  }();
  static SinkHandler* sink = new SinkHandler();
  static rtc::StreamRtcEventHandler* events = new rtc::StreamRtcEventHandler(sink, true);

  fuzz::Input in(data, size);
  // An empty input reads as 0 here and so goes to the command table as an empty frame.
  const uint8_t selector = in.u8();
  switch (selector % 3) {
    case 0: {
      const std::string frame = in.rest();
      fuzz::dispatch_frame(commands->table[0], frame);
      break;
    }
    case 1: {
      // One byte picks a known event id; the unknown ones are covered by
      // the ids that fall outside the table.
      static const int kIds[] = {100,   101,   102,   1002,  1005,  1006,  1007,  1101,
                                 1102,  1104,  1105,  1106,  1107,  1108,  13001, 13006,
                                 13007, 13008, 13010, 13013, 13014, 13015, 13016, 13017,
                                 14000, 14001, 14002, 14003, 14004, 14005, 14007, 14008,
                                 14009, 14010, 14011, 14012, 14013, 14006, 0,     -1};
      // The table has 40 entries, so byte 41 gives index 1, id 101, and byte 79 gives index 39, id
      // -1.
      const int id = kIds[in.u8() % (sizeof(kIds) / sizeof(kIds[0]))];
      std::string payload = in.rest();
      // The payload is passed by address and lives only until the end of this case.
      events->onEvent(static_cast<rtc::RTC_EVENT>(id), &payload);
      break;
    }
    case 2: {
      // Read in its own statement because the evaluation order of call arguments is unspecified,
      // and rest() going first would swallow this byte.
      const uint8_t kind = in.u8();
      event_packet(kind, in.rest());
      break;
    }
  }
  return 0;
}
