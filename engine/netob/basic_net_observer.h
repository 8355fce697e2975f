// The network observer of one call, written once for both kinds: it counts
// the call's media packets, keeps the link quality histories and the peers'
// figures from the call's statistics signals, reports the network quality
// to the application after each statistics round, and every 2 s sends its
// audio and video status to the peers and its statistics records to the
// call reporter. communication::NetObserver and broadcasting::NetObserver
// are the two instances; where they differ the code says which.
// Engine thread only ("RtcEngineThread").
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/repeated_log.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/call/i_net_observer.h"
#include "engine/netob/last_mile_tactics.h"
#include "engine/netob/media_link_qos.h"
#include "engine/netob/net_observer_payloads.h"
#include "engine/netob/net_observer_records.h"
#include "engine/rtc/media/video_net_options.h"

namespace kovra {
namespace commons {
class timer_event;
}  // namespace commons

namespace rtc {

class CallContext;

namespace protocol {
struct CmdJoinChannel;
struct PAudioReport_v4;
struct PSpeakerReport;
struct PVideoStats;
struct simple_receive_stat_data;
}  // namespace protocol

namespace signal {
struct AudioReportData2;
struct EndpointQualityData;
struct ZelQosData;
}  // namespace signal

namespace netob {

template <Variant V>
class BasicNetObserver : public INetObserver,
                         public sigslot::has_slots<>,
                         public BasicTacticsConfig<V> {
 public:
  static constexpr bool kCommunication = V == Variant::kCommunication;
  static constexpr uint64_t kStatusPeriodMs = 2000;
  // More remote users than this: no status is sent.
  static constexpr size_t kMaxStatusPeers = 4;
  static constexpr size_t kSentFrameRateHistory = 33;

  using MediaLinkQos = BasicMediaLinkQos<V>;
  using LastMileTactics = BasicLastMileTactics<V>;
  using LastMileStatus = BasicLastMileStatus<V>;
  using VideoRecvStat = BasicVideoRecvStat<V>;

  explicit BasicNetObserver(CallContext& call);
  ~BasicNetObserver() override;
  BasicNetObserver(const BasicNetObserver&) = delete;
  BasicNetObserver& operator=(const BasicNetObserver&) = delete;

  // ---- INetObserver
  int onFilterAudioPacket(audio_packet_t& packet) override;
  void release() override { delete this; }
  void onRecvPeerState(uint32_t uid, const PeerState& state) override;
  void onRecvNetObPayload(uint32_t uid, const std::string& payload) override;
  void onCallStat() override;
  int onFilterVideoPacket(video_packet_t& packet) override;

  // ---- call signals
  void onAudioListenerStat(uint32_t uid, const protocol::simple_receive_stat_data& stat);
  void onVideoListenerStat(uint32_t uid, const protocol::simple_receive_stat_data& stat);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onZelQosStat(int32_t linkId, const signal::ZelQosData& data);
  void onSpeakerStat(int32_t, const protocol::PSpeakerReport&) {}
  void onEndpointQuality(const signal::EndpointQualityData& data);
  void onWebSdkPeerJoined(uint32_t uid);
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onPeerOffline(uint32_t uid, int32_t reason);

  // ---- status cycle (the 2000 ms timer)
  void onTimer();
  void sendAudioStatusToPeer();
  void sendVideoStatusToPeer();

  // ---- derived figures
  uint32_t getLocalUpLinkLostRate() const;
  uint32_t getLocalDownLinkLostRate() const;
  // Communication: the peer's reported down-link loss (uid 0: the first
  // peer), -1 without a figure. Broadcasting: the single stored figure.
  int getPeerDownLinkLostRate(uint32_t uid) const;
  int getLocalUpLinkQos() const;
  int getLocalDownLinkQos() const;
  // Broadcasting only: the local up-link level from the bandwidth grid and
  // the loss, and the down-link level from the loss.
  int getQosUpLink() const;
  int getQosDownLink() const;
  // The variant's loss-to-level rule (0 when there is no figure).
  static int qualityFromLoss(int loss);
  // How many copies of a status go out for the peer down-link loss d and
  // the local up-link loss u: ((d + u) mod 30) + 1, at most 3.
  static int statusRepeatCount(int d, int u);

  // ---- audio tactics (communication; the broadcaster takes none)
  // Looks up the row for the loss (limited to 1..99) with the text fields of
  // tactics as keys: a web peer, then a poor device (local or peer), then the
  // video table when video is sent or seen, then the audio table for at most
  // 5 remote users. On success tactics is the row with ext naming the path;
  // on failure it is unchanged.
  bool getLastMileTactics(uint32_t loss, LastMileTactics& tactics) const;
  // Looks up as given, then with version "default", then with verdon
  // "default" too, and hands a changed choice to the media engine; every
  // choice renews the hold time.
  void handleAudioLastMileTactics(uint32_t loss, LastMileTactics& tactics);
  // A peer's audio status: keeps its loss figures and poor-device flag and,
  // unless the current choice is held, chooses again.
  void onAudioStratelyData(const p_lastmile_ob<V>& ob);
  // True when a status record names its sender; else it is counted.
  bool fromItsUser(uint32_t named, uint32_t sender);
  bool isPoorDevice() const { return poorDevice_; }
  bool isPeerPoorDevice() const { return peerPoorDevice_; }
  uint64_t tacticsHoldUntil() const { return tacticsHoldUntil_; }

  // ---- dual audio link (communication, audio-only calls)
  // After each quality sample of a media edge link: while the only tracked
  // link is poor, a second link is allowed; once two or more are tracked and
  // one is good enough, every other link is shut down.
  void setDualAudioLinkTactics(int32_t linkId, MediaLinkQos* link);
  bool isNeedOpenDualAudioLink() const;
  bool openDualAudioLink();
  bool isNeedCloseAudioLink(int32_t linkId) const;
  // Shuts down every tracked link but keep, in ascending id.
  bool closeDualAudioLinkExpt(int32_t keep);
  bool isDualAudioLink() const { return dualAudioLinkOpen_; }
  bool isSupportDualAudioLink() const { return this->allowDualLink; }

  // ---- video tactics
  // Broadcasting: steps the sent frame rate along the ladder of the
  // profile's size by the up-link bandwidth the call sustains, at most one
  // change per hold time; true when a ladder ran. Communication: false.
  bool handleVideoLastMileTactics();
  // True when the chosen rung was applied already, false when a setting went out.
  bool handleVideoLastMileFor240P();
  bool handleVideoLastMileFor360P();
  bool handleVideoLastMileFor480P();
  bool handleVideoLastMileFor720P();
  // One video option each, the others left unchanged; the media engine's result.
  int setMaxVideoBitrate(int kbps);
  // Communication: a is the height, b the width. Broadcasting: the pair
  // takes the orientation of the profile; nothing is set for a square.
  int setVideoResolution(int a, int b);
  int setVideoFrameRate(int fps);
  int setVideoAutoResize(bool on);
  int setVideoLowBitrateStream(bool on);
  // Communication: 17 or more retained sent frame rates below 80 % of the
  // reference (which then becomes the largest of them).
  bool isVideoPoorDevice();
  bool isPoorVideoNetwork() const { return false; }
  uint32_t videoLevel() const { return m_iVideod_bw; }
  uint64_t videoTacticsHoldUntil() const { return videoTacticsHoldUntil_; }
  int referenceFrameRate() const { return frameRate_; }

  // ---- reporter hand-overs; false when nobody took the item
  bool reportEvent2(std::string text);
  bool reportAudioEvent(const std::string& record);
  bool reportVideoEvent(const std::string& record);

  // ---- for inspection
  const MediaLinkQos& callLinkQos() const { return callLinkQos_; }
  const std::map<int, std::unique_ptr<MediaLinkQos>>& linkQos() const { return linkQos_; }
  const std::map<uint32_t, LastMileStatus>& audioPeers() const { return audioPeers_; }
  std::map<uint32_t, LastMileStatus>& audioPeers() { return audioPeers_; }
  const std::map<uint32_t, VideoRecvStat>& videoPeers() const { return videoPeers_; }
  uint32_t sentAudioPackets() const { return sentAudio_; }
  uint32_t receivedAudioPackets() const { return receivedAudio_; }
  struct SendWindow {
    uint32_t bytesSent = 0;
    uint32_t lastFrame = 0;
    uint32_t firstFrame = 0;
    uint32_t lastSeq = 0;
    uint32_t firstSeq = 0;
  };
  const SendWindow& sendWindow() const { return sendWindow_; }
  const std::deque<uint32_t>& sentFrameRates() const { return sentFrameRates_; }
  const LastMileTactics& currentTactics() const { return currentTactics_; }
  const VideoNetOptions& profileOptions() const { return profileOptions_; }
  // The joined profile's size as a test gives it. The ladders split by area
  // at sizes that no profile with a ladder has, so a test joins with such
  // a profile and then moves the size onto a split.
  void setProfileSizeForTesting(int width, int height) {
    profileOptions_.width = width;
    profileOptions_.height = height;
  }
  int videoTacticsMode() const { return videoTacticsMode_; }
  bool videoTacticsEnabled() const { return videoTacticsEnabled_; }
  int maxBitrate() const { return maxBitrate_; }
  bool poorDevice() const { return poorDevice_; }
  bool webPeerJoined() const { return webPeerJoined_; }
  bool sendingVideo() const { return sendingVideo_; }
  bool videoStatSeen() const { return videoStatSeen_; }
  uint32_t audioSeq() const { return audioSeq_; }
  uint32_t videoSeq() const { return videoSeq_; }
  // Peer payloads read whole and acted on.
  uint32_t acceptedPayloads() const { return acceptedPayloads_; }
  // Status records that named another user than their sender (dropped).
  uint32_t foreignRecords() const { return foreignRecords_; }
  // The broadcaster's audio and video send rates of the last statistics
  // round (kbit/s, from the sent-packet records).
  uint32_t lastAudioSendRate() const { return lastAudioSendRate_; }
  uint32_t lastVideoSendRate() const { return lastVideoSendRate_; }

 private:
  struct LocalAudioStat {
    uint32_t PkLst = 0;
    uint32_t frameLst = 0;
    uint32_t jitter = 0;
    uint32_t rtt = 0;
    uint32_t maxLst = 0;
  };
  struct LocalVideoStat {
    uint32_t bwe = 0;
    uint32_t loss = 0;
    uint32_t rtt = 0;
    uint32_t bitrate = 0;
    uint32_t frameRate = 0;
    uint32_t qp = 0;
    uint32_t fec = 0;
    uint32_t height = 0;
    uint32_t width = 0;
  };
  // Payload lengths of the broadcaster's sent packets by sequence, kept
  // until the next local video statistics; fixed storage, so that the send
  // path allocates nothing.
  class SentPacketRecords {
   public:
    SentPacketRecords() : lengths_(65536, 0) { used_.reserve(4096); }
    void add(uint32_t seq, uint16_t length) {
      const uint16_t key = static_cast<uint16_t>(seq);
      if (lengths_[key] == 0 && length > 0) used_.push_back(key);
      lengths_[key] = length;
    }
    uint64_t sum() const {
      uint64_t s = 0;
      for (uint16_t key : used_) s += lengths_[key];
      return s;
    }
    void clear() {
      for (uint16_t key : used_) lengths_[key] = 0;
      used_.clear();
    }

   private:
    std::vector<uint16_t> lengths_;
    std::vector<uint16_t> used_;
  };

  void onRecvVideoPacket(const video_packet_t& packet, uint64_t now);
  int codecNumber(const std::string& codec) const;
  // The status copies of this cycle.
  int repeatCount() const;
  bool statusAllowed() const;
  void sendPayload(const commons::packet& record, int copies);
  std::string joinText(const VideoNetOptions& options) const;

  struct LadderRung {
    uint32_t goodFor;  // kbit/s the up-link must sustain; 0: the last row
    uint32_t level;
    uint32_t frameRate;
    uint64_t holdMs;
  };
  // One ladder: starts at the rung that the profile frame rate reaches,
  // takes the first rung whose bandwidth test holds, else the last row.
  bool handleVideoLadder(const LadderRung* rungs, size_t count, uint32_t topFrameRate,
                         uint32_t secondFrameRate, bool lastRowKeepsLevel, uint64_t now);

  CallContext& call_;
  std::unique_ptr<commons::timer_event> timer_;
  MediaLinkQos callLinkQos_;
  std::map<int, std::unique_ptr<MediaLinkQos>> linkQos_;
  LastMileTactics currentTactics_;
  uint64_t tacticsHoldUntil_ = 0;
  LocalAudioStat localAudio_;
  LocalVideoStat localVideo_;
  SendWindow sendWindow_;
  std::deque<uint32_t> sentFrameRates_;
  uint32_t sentAudio_ = 0;
  uint32_t receivedAudio_ = 0;
  uint64_t lastAudioRecvTs_ = 0;
  uint64_t lastVideoRecvTs_ = 0;
  std::map<uint32_t, LastMileStatus> audioPeers_;
  std::map<uint32_t, VideoRecvStat> videoPeers_;
  uint32_t audioSeq_ = 0;
  uint32_t videoSeq_ = 0;
  uint32_t cpu_ = 0;
  int channelProfile_ = 0;
  std::string appId_;
  int maxBitrate_ = 600;
  int frameRate_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool dualAudioLinkOpen_ = false;
  bool sendingVideo_ = false;
  bool videoStatSeen_ = false;
  bool webPeerJoined_ = false;
  bool poorDevice_ = false;
  bool peerPoorDevice_ = false;
  uint32_t acceptedPayloads_ = 0;
  uint32_t foreignRecords_ = 0;
  // A peer can repeat these once per payload.
  commons::repeated_log malformedPayload_{commons::LOG_ERROR, "[tactics] lastmile packet dropped"};
  commons::repeated_log foreignRecord_{commons::LOG_INFO, "[tactics] status record of another uid"};
  // Broadcasting.
  VideoNetOptions profileOptions_;
  int videoTacticsMode_ = 0;
  bool videoTacticsEnabled_ = false;
  uint32_t m_iLastBwe = 0;
  uint32_t m_iVideod_bw = 0;
  uint64_t videoTacticsHoldUntil_ = 0;
  uint32_t peerUpLoss_ = 0;
  uint32_t peerDownLoss_ = 0;
  std::unique_ptr<SentPacketRecords> sentAudioRecords_;
  std::unique_ptr<SentPacketRecords> sentVideoRecords_;
  uint32_t lastAudioSendRate_ = 0;
  uint32_t lastVideoSendRate_ = 0;
};

extern template class BasicNetObserver<Variant::kCommunication>;
extern template class BasicNetObserver<Variant::kBroadcasting>;

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
