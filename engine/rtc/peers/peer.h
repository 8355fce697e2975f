// One remote user of the call as the receive path sees it: duplicate screens
// for audio, video and broadcasts, the live-broadcast video stream, receive
// statistics, the data streams the user sends on, and the figures other
// parts of the call read (delay, loss, stream types, mute states, video
// size). The peer manager owns every peer. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/commons/receive_stat.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/call/call_signals.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/packet_screener.h"
#include "engine/rtc/peers/peer_data_streams.h"
#include "engine/rtc/peers/video_stream.h"

namespace kovra {
namespace commons {
class event_engine;
}  // namespace commons

namespace rtc {

namespace protocol {
struct PStreamMessageSync;
}  // namespace protocol

// The channel profile whose audience receives video through a VideoStream.
constexpr int kChannelProfileLiveBroadcasting = 1;
// expectedVideoStreamType in the live-broadcasting profile: nothing asked.
constexpr uint8_t kVideoStreamTypeNone = 255;

// What a peer needs of its call; the peer manager fills it once and every
// peer keeps a reference.
struct PeerEnvironment {
  CallSignals& signals;
  CallParameterCollection& parameters;
  IVideoStreamHost& videoHost;
  IStreamMessageListener& streamListener;
  commons::event_engine* loop;      // null: video stream timers are not armed
  std::function<uint64_t()> clock;  // steady ms

  uint64_t now() const { return clock(); }
  bool liveBroadcasting() const {
    return parameters.misc.channelProfile.get() == kChannelProfileLiveBroadcasting;
  }
};

// Settings and the leave time kept for a uid that is not in the peer table.
struct PeerState {
  uint8_t expectedVideoStreamType = 0;
  // Steady ms the peer went offline; 0 when the record only holds settings
  // made before the peer appeared.
  uint64_t offlineTs = 0;
  uint64_t flags = 0;
};

class Peer : public AudioPacketFilter,
             public VideoPacketFilter,
             public BroadcastPacketFilter,
             public DataStreamPacketFilter {
 public:
  enum Flag : uint64_t {
    kLocalMuteAudio = 1u << 0,
    kLocalMuteVideo = 1u << 1,
    kRemoteMuteAudio = 1u << 2,
    kRemoteMuteVideo = 1u << 3,
    kLastRxVideoSource = 1u << 4,
    kVideoEnabled = 1u << 5,
  };
  // Receive statistics allowance: packets later than this count as lost.
  static constexpr uint32_t kStatDelayAllowanceMs = 800;
  static constexpr uint32_t kStatPeriodMs = 1000;

  Peer(PeerEnvironment& env, uint32_t uid);
  ~Peer() override;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;
  int onFilterBroadcastPacket(broadcast_packet_t& packet) override;
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;

  void setActualVideoStreamType(uint8_t type);
  void resetVideoStream();
  void updateZelRtt(int rtt);
  void sweep(uint64_t now, bool full);
  void checkStreamMessage(uint64_t now);
  void syncStreamMessage(const protocol::PStreamMessageSync& sync, uint64_t now);
  void onListenerStat(uint64_t now, uint32_t uid);
  // Missing audio sequence numbers between lastSeq and the packet.
  bool getAudioResendList(const rtc_packet_t& packet, uint16_t lastSeq, std::set<uint16_t>& seqs) {
    return audioScreener_.getResendSeqList(packet, lastSeq, seqs);
  }

  uint32_t uid() const { return uid_; }
  uint64_t flags() const { return flags_; }
  void setFlags(uint64_t flags) { flags_ = flags; }
  bool hasFlag(uint64_t flag) const { return (flags_ & flag) != 0; }
  void setFlag(uint64_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

  uint16_t delay() const { return delay_; }
  void setDelay(uint16_t delay) { delay_ = delay; }
  uint8_t lossRate() const { return lossRate_; }
  uint8_t actualVideoStreamType() const { return actualVideoStreamType_; }
  uint8_t expectedVideoStreamType() const { return expectedVideoStreamType_; }
  void setExpectedVideoStreamType(uint8_t type) { expectedVideoStreamType_ = type; }
  uint64_t lastHeardTs() const { return lastHeardTs_; }
  void setLastHeardTs(uint64_t ts) { lastHeardTs_ = ts; }
  uint32_t videoReceivedBytes() const { return videoReceivedBytes_; }
  uint16_t videoWidth() const { return videoWidth_; }
  uint16_t videoHeight() const { return videoHeight_; }
  uint16_t videoFps() const { return videoFps_; }
  // Smooths the received-video figure (7/8 old, 1/8 new) and takes the size.
  void updateVideoStats(uint32_t receivedBytes, uint16_t width, uint16_t height, uint16_t fps);

  const VideoStream* videoStream() const { return videoStream_.get(); }
  VideoStream* videoStream() { return videoStream_.get(); }
  const PacketScreener* videoScreener() const { return videoScreener_.get(); }
  const PeerDataStreams& dataStreams() const { return dataStreams_; }
  size_t streamStatCount() const { return streamStats_.size(); }

 private:
  std::unique_ptr<VideoStream> makeVideoStream(int streamType);
  static VideoStream::Packet streamPacket(const video_packet_t& packet);
  int onStreamMessage(const rtc_packet_t& packet, uint16_t streamId, bool rexferred);

  PeerEnvironment& env_;
  uint32_t uid_;
  PacketScreener audioScreener_;
  // The live audience's stream, or a call's repair (with "rtc.resend").
  std::unique_ptr<VideoStream> videoStream_;
  std::unique_ptr<PacketScreener> videoScreener_;
  PacketScreener broadcastScreener_;
  commons::ReceiveStat audioStat_;
  commons::ReceiveStat videoStat_;
  PeerDataStreams dataStreams_;
  // Per stream id; only ids PeerDataStreams accepts get one, which bounds it.
  std::map<uint16_t, std::unique_ptr<commons::ReceiveStat2>> streamStats_;
  uint16_t delay_ = 0;
  uint8_t lossRate_ = 0;
  uint8_t actualVideoStreamType_ = 0;
  uint32_t videoReceivedBytes_ = 0;
  uint16_t videoWidth_ = 0;
  uint16_t videoHeight_ = 0;
  uint16_t videoFps_ = 0;
  uint8_t expectedVideoStreamType_ = 0;
  uint64_t lastHeardTs_ = 0;
  uint64_t flags_ = 0;
};

}  // namespace rtc
}  // namespace kovra
