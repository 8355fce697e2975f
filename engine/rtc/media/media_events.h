// Conversions of the media engine's statistics into the call's records: the
// video engine's local and remote figures into the video statistics message
// and the trace figures of the call statistics, and the text that tells the
// audio engine about network jitter. The adapter's event paths
// (media_events.cc) use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rtc/call/call_stat.h"
#include "engine/transport/call_signal_records.h"
#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace rtc {
namespace che {

// Per-second rate of a count over an interval (ms): (count * 1000 + 1000) /
// interval; 0 when the interval is below 1.
int32_t videoRate(int64_t count, int32_t intervalMs);
// kbit/s of a byte count over an interval (ms): count * 8 / interval; 0 when
// the interval is below 1.
int32_t videoKbps(int64_t bytes, int32_t intervalMs);

// The local part of the video statistics message.
void toLocalVideoStat(const media::IVideoListener::LocalVideoStat& local,
                      protocol::PLocalVideoStat& out);
// One remote user's part; its stream type starts at 0 and flag bit 1 clear
// (the engine thread sets both from the peer).
void toRemoteVideoStat(const media::IVideoListener::RemoteVideoStat& remote,
                       protocol::PRemoteVideoStat& out);
// Trace figures of the call statistics.
LocalVideoStats toLocalVideoStats(const media::IVideoListener::LocalVideoStat& local);
// One remote user's trace figures (duration 0: the caller adds the interval).
RemoteVideoStats toRemoteVideoStats(const media::IVideoListener::RemoteVideoStat& remote);

// The remote part of one video report: a message entry and the trace
// figures of every user with a non-zero uid, in the video engine's order; the
// trace duration grows by the interval of the last of them. Nothing for a
// null list or a count below 1.
void collectRemoteVideoStats(const media::IVideoListener::RemoteVideoStat* remotes, int count,
                             std::vector<protocol::PRemoteVideoStat>& out,
                             RemoteVideoStats& trace);

// The "che.audio.network_jitter" object text.
std::string networkJitterText(int32_t audioJitter, int32_t videoJitter, uint32_t uid,
                              bool videoReceived);

}  // namespace che
}  // namespace rtc
}  // namespace kovra
