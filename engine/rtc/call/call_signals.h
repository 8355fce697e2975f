// The call's signals, apart from the call context so that the parts of the
// call (peers, monitors, the media adapter, the links) can hear and raise
// them without knowing the context that owns them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/transport/call_signal_records.h"

namespace kovra {
namespace rtc {

namespace signal {
struct ZelkEventData;  // engine/transport/zelk_client.h
}  // namespace signal

namespace protocol {
struct PAudioReport_v4;   // engine/transport/zel_report_packets.h
struct PSpeakerReport;    // engine/transport/zel_report_packets.h
struct PPresenterReport;  // engine/transport/zel_report_packets.h
}  // namespace protocol

// The call's internal event bus. Components raise a signal to tell every
// interested part of the call without knowing them; receivers connect when
// they are made and are cut off when they are destroyed. Engine thread only:
// slots run inside the emission, in connection order.
struct CallSignals {
  using st = sigslot::thread::st;
  using AddressMap = std::map<commons::address_info_v2, commons::address_info_v2>;

  sigslot::signal<st, const protocol::CmdJoinChannel&> joinChannel;
  sigslot::signal<st> refreshZelList;
  sigslot::signal<st, const signal::ZelkEventData&> zelkEvent;
  sigslot::signal<st, const signal::ZelEventData&> zelEvent;
  sigslot::signal<st> findZel;
  sigslot::signal<st> leaveChannel;
  sigslot::signal<st, int32_t> joinedChannel;                 // link index
  sigslot::signal<st, uint32_t, int32_t> userJoined;          // uid, ms since the join
  sigslot::signal<st, uint32_t, int32_t> userOffline;         // uid, reason
  sigslot::signal<st, uint32_t, bool> userMuteAudio;          // uid, muted
  sigslot::signal<st, uint32_t, bool> userMuteVideo;          // uid, muted
  sigslot::signal<st, uint32_t, bool> userEnableVideo;        // uid, enabled
  sigslot::signal<st, int32_t> signalStrength;                // quality
  sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> audioListenerStat;
  sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> videoListenerStat;
  sigslot::signal<st, uint32_t, int32_t, int32_t> listenerJitter;
  sigslot::signal<st, uint32_t, uint16_t, const protocol::simple_receive_stat_data&>
      streamListenerStat;  // uid, stream id, statistics
  sigslot::signal<st, const protocol::PAudioReport_v4&, const signal::AudioReportData2&>
      audioStat;
  sigslot::signal<st, const protocol::PVideoStats&> videoStat;
  sigslot::signal<st, int32_t, const signal::ZelQosData&> zelQosStat;
  sigslot::signal<st, int32_t, const protocol::PSpeakerReport&> speakerStat;
  sigslot::signal<st, int32_t, const protocol::PPresenterReport&> presenterStat;
  // IPv6-only changed, old network type, new network type.
  sigslot::signal<st, bool, int32_t, int32_t> networkChanged;
  // local, uid, width, height, elapsed.
  sigslot::signal<st, bool, uint32_t, int32_t, int32_t, int32_t> firstVideoFrame;
  sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t> remoteFirstVideoFrameDecoded;
  sigslot::signal<st, uint32_t, int32_t> switchVideoStream;  // uid, stream type
  sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t, uint64_t, uint64_t>
      switchVideoStreamReport;
  sigslot::signal<st, bool> enableVideo;
  sigslot::signal<st, int32_t, int32_t> clientRoleChanged;  // old role, new role
  sigslot::signal<st> openP2P;
  sigslot::signal<st, uint32_t, uint64_t, const AddressMap&,
                  const std::vector<commons::address_info_v2>&>
      joinIce;
  sigslot::signal<st, uint32_t, uint64_t, uint64_t> startStun;
  sigslot::signal<st, uint32_t, uint64_t, uint64_t, uint64_t, const std::string&> succStun;
  sigslot::signal<st, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t> sendDataBeginning;
  sigslot::signal<st, uint16_t> p2pSwitch;
  sigslot::signal<st, uint16_t, const std::string&, const std::string&, const std::string&,
                  const std::string&, const std::string&, const std::string&>
      p2pStunStat;
  // Raised when the periodic counters are gathered.
  sigslot::signal<st, commons::perf_counter_data&> collectInboundPerfCounters;
  sigslot::signal<st, commons::perf_counter_data&> collectOutboundPerfCounters;
  sigslot::signal<st> doneReportCounters;
  sigslot::signal<st, const signal::EndpointQualityData&> endpointQuality;
  sigslot::signal<st, uint32_t> webSdkPeerJoined;
  sigslot::signal<st, const signal::DataStreamEventData&> streamMessageError;
  sigslot::signal<st, bool> playStreaming;
};

}  // namespace rtc
}  // namespace kovra
