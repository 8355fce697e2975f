// The call manager as the rest of the engine sees it: stream messages out
// (engine controller), the receivers and status hooks that the media edge
// links and the link controller call, the packet caches that answer repair
// requests, the call statistics and the call's reporter; the call's life
// (call context), the media adapter's send paths and outer filters, and the
// link operations the peers and the network observer use. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/transport/link_context.h"

namespace kovra {
namespace rtc {

class AudioPacketCache;
class AudioPacketFilter;
class CallReporter;
class CallStat;
class DataStreamPacketCache;
class VideoPacketCache;
class VideoPacketFilter;
struct audio_packet_t;
struct data_stream_packet_t;
struct video_packet_t;

namespace protocol {
struct CmdJoinChannel;
struct CmdLeaveChannel;
struct PStreamMessageNak;
}  // namespace protocol

// The receivers and status hooks the links call are the transport's
// LinkReceiver (engine/transport/link_context.h).
class CallManager : public LinkReceiver {
 public:
  ~CallManager() override {}
  virtual int sendStreamMessage(uint16_t streamId, uint32_t seq, const std::string& message) = 0;
  // Null when the call is not reported.
  virtual CallReporter* callReporter() = 0;

  // Null while absent (statistics not running, "rtc.resend" off, ...).
  virtual CallStat* getCallStat() = 0;
  virtual AudioPacketCache* audioPacketCache() = 0;
  virtual VideoPacketCache* videoPacketCache() = 0;
  virtual DataStreamPacketCache* dataStreamPacketCache() = 0;

  // The call's life, driven by the call context; each returns 0.
  virtual int joinChannel(const protocol::CmdJoinChannel& cmd) = 0;
  virtual int leaveChannel(const protocol::CmdLeaveChannel& cmd) = 0;
  virtual int startEchoTest() = 0;
  virtual int stopEchoTest() = 0;
  virtual int sendClientRoleChangeReq() = 0;
  // The application has been told that the join failed (a media start
  // error, a refused join) while the join was unanswered: a link coming up
  // later is no longer reported as the join's success.
  virtual void onJoinFailed(int code) = 0;

  // Packets from the media adapter, on the engine thread.
  virtual void onSendAudioPacket(audio_packet_t& packet) = 0;
  virtual void onSendVideoPacket(video_packet_t& packet) = 0;
  virtual void onSendVideoRtcpPacket(const std::string& rtcp, bool toServer) = 0;
  // The filter the media adapter applies to its own sends and receives: the
  // application's packet observer when one was registered before the call,
  // else the packet encryption, else null. A non-zero result drops the packet.
  virtual AudioPacketFilter* outerAudioFilter() = 0;
  virtual VideoPacketFilter* outerVideoFilter() = 0;

  // Requests of the peers and their video streams to the links.
  // The first count entries of seqs, unchanged to every link.
  virtual void sendVideoRexferRequest4(uint32_t uid, uint32_t requestTag, int count,
                                       const uint16_t* seqs, uint8_t streamType) = 0;
  virtual int sendStreamMessageNak(protocol::PStreamMessageNak& nak) = 0;

  // For the network observers: a status message to the peers (-5 from a
  // live-broadcast audience member), and the dual-link controls (-7 without
  // links).
  virtual int sendNetObMessage(std::string& payload) = 0;
  virtual int setMaxZelLinkCount(int count) = 0;
  virtual int shutdownZelLink(int linkId) = 0;
  // For the call reporter: joined media edge links, plus 1 for a good
  // peer-to-peer path.
  virtual int getActiveLinkCount() = 0;
};

}  // namespace rtc
}  // namespace kovra
