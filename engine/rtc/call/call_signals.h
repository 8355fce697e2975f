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
#include "engine/transport/link_signals.h"

namespace kovra {
namespace rtc {

// The call's internal event bus. Components raise a signal to tell every
// interested part of the call without knowing them; receivers connect when
// they are made and are cut off when they are destroyed. The signals the
// media edge links, their controller and the peer-to-peer path hear and
// raise are the transport's own (LinkSignals); the rest are the call's.
// Engine thread only: slots run inside the emission, in connection order.
struct CallSignals : LinkSignals {
  sigslot::signal<st, int32_t> joinedChannel;                 // link index
  sigslot::signal<st, uint32_t, int32_t> userJoined;          // uid, ms since the join
  sigslot::signal<st, uint32_t, int32_t> userOffline;         // uid, reason
  sigslot::signal<st, uint32_t, bool> userMuteAudio;          // uid, muted
  sigslot::signal<st, uint32_t, bool> userMuteVideo;          // uid, muted
  sigslot::signal<st, uint32_t, bool> userEnableVideo;        // uid, enabled
  sigslot::signal<st, int32_t> signalStrength;                // quality
  sigslot::signal<st, uint32_t, int32_t, int32_t> listenerJitter;
  sigslot::signal<st, uint32_t, uint16_t, const protocol::simple_receive_stat_data&>
      streamListenerStat;  // uid, stream id, statistics
  // local, uid, width, height, elapsed.
  sigslot::signal<st, bool, uint32_t, int32_t, int32_t, int32_t> firstVideoFrame;
  sigslot::signal<st, uint32_t, int32_t, int32_t, int32_t> remoteFirstVideoFrameDecoded;
  sigslot::signal<st, int32_t, int32_t> clientRoleChanged;  // old role, new role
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
