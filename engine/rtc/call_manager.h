// The call manager as the rest of the engine sees it: stream messages out
// (engine controller), the receivers and status hooks that the media edge
// links and the link controller call, the packet caches that answer repair
// requests, the call statistics and the call's reporter. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace rtc {

class AudioPacketCache;
class CallReporter;
class CallStat;
class DataStreamPacketCache;
class VideoPacketCache;
struct audio_packet_t;
struct broadcast_packet_t;
struct data_stream_packet_t;
struct data_stream_rexferred_packet_t;
struct rtc_packet_t;
struct video_packet_t;

class CallManager {
 public:
  virtual ~CallManager() {}
  virtual int sendStreamMessage(uint16_t streamId, uint32_t seq, const std::string& message) = 0;
  // Null when the call is not reported.
  virtual CallReporter* callReporter() = 0;

  // Packets received by a media edge link or the peer-to-peer path.
  virtual void onRecvAudioPacket(audio_packet_t& packet) = 0;
  virtual void onRecvVideoPacket(video_packet_t& packet) = 0;
  virtual void onRecvStreamMessagePacket(data_stream_packet_t& packet) = 0;
  virtual void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
  virtual void onRecvBroadcastPacket(rtc_packet_t& packet, bool fromP2p) = 0;
  virtual void onRecvBroadcastPacket3(broadcast_packet_t& packet) = 0;
  virtual void onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool fromZel) = 0;

  // A media edge link has logged in; the connection state becomes normal.
  virtual void onJoinChannelSuccess(int linkId) = 0;
  // Status 0 means the link is up; any other (106 lost, 11 left, ...) makes
  // the call check whether any path still works.
  virtual void onLinkStatusChanged(int linkId, int status) = 0;
  // A link's round-trip time changed.
  virtual void refreshRtt() = 0;

  // Null while absent (statistics not running, "rtc.resend" off, ...).
  virtual CallStat* getCallStat() = 0;
  virtual AudioPacketCache* audioPacketCache() = 0;
  virtual VideoPacketCache* videoPacketCache() = 0;
  virtual DataStreamPacketCache* dataStreamPacketCache() = 0;
};

}  // namespace rtc
}  // namespace kovra
