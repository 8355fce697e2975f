// The call's signals that the signalling classes of this folder hear and
// raise: the join and leave of the call, the control-server and media edge
// link events, the statistics rounds they turn into reports, stream
// selection, the network change and the peer-to-peer path's progress. The
// call's own signal collection (CallSignals) extends this one, so the links
// connect to it without knowing the call that owns it. Engine thread only:
// slots run inside the emission, in connection order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/transport/call_signal_records.h"

namespace kovra {
namespace rtc {

namespace signal {
struct ZelkEventData;     // engine/transport/zelk_client.h
struct AudioReportData2;  // the call's record beside the audio report; passed on unread
}  // namespace signal

namespace protocol {
struct CmdJoinChannel;    // the call's join command; read through LinkContext::joinInfoOf
struct PAudioReport_v4;   // engine/transport/zel_report_packets.h
struct PSpeakerReport;    // engine/transport/zel_report_packets.h
struct PPresenterReport;  // engine/transport/zel_report_packets.h
}  // namespace protocol

struct LinkSignals {
  using st = sigslot::thread::st;
  using AddressMap = std::map<commons::address_info_v2, commons::address_info_v2>;

  sigslot::signal<st, const protocol::CmdJoinChannel&> joinChannel;
  sigslot::signal<st> refreshZelList;
  sigslot::signal<st, const signal::ZelkEventData&> zelkEvent;
  sigslot::signal<st, const signal::ZelEventData&> zelEvent;
  sigslot::signal<st> findZel;
  sigslot::signal<st> leaveChannel;
  sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> audioListenerStat;
  sigslot::signal<st, uint32_t, const protocol::simple_receive_stat_data&> videoListenerStat;
  sigslot::signal<st, const protocol::PAudioReport_v4&, const signal::AudioReportData2&> audioStat;
  sigslot::signal<st, const protocol::PVideoStats&> videoStat;
  sigslot::signal<st, int32_t, const signal::ZelQosData&> zelQosStat;
  sigslot::signal<st, int32_t, const protocol::PSpeakerReport&> speakerStat;
  sigslot::signal<st, int32_t, const protocol::PPresenterReport&> presenterStat;
  // IPv6-only changed, old network type, new network type.
  sigslot::signal<st, bool, int32_t, int32_t> networkChanged;
  sigslot::signal<st, uint32_t, int32_t> switchVideoStream;  // uid, stream type
  sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t, uint64_t, uint64_t>
      switchVideoStreamReport;
  sigslot::signal<st, bool> enableVideo;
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
};

}  // namespace rtc
}  // namespace kovra
