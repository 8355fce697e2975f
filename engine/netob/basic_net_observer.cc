/*
 * Watches the network quality of one call and adapts the media settings to it, in two variants
 * chosen at compile time, one for communication and one for broadcasting. Call signals and packet
 * filters feed per-link, per-peer and local figures, from which loss rates and quality grades are
 * derived. On each timer tick the gathered figures go out to the peers as an audio and a video
 * status record, and the per-period figures are then cleared. In the communication variant a
 * status record coming back from a peer picks an audio row (codec, frames per packet, jitter), and
 * poor link figures may open a second audio link. In the broadcasting variant the local video
 * statistics move the frame rate up and down a bandwidth ladder.
 */
#include "engine/netob/basic_net_observer.h"

#include <algorithm>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {
namespace netob {

namespace {

const char* sdkVersion() { return RtcEngine::getSdkVersion(nullptr); }

// Pixel counts of the broadcaster's profiles and their tactics modes.
int tacticsModeForPixels(int pixels) {
  // The match is on the exact product, so a rotated picture gets the same mode: 640x360 and
  // 360x640 both give 230400 and mode 1. A product that is not listed gives 0, which makes
  // onJoinChannel switch the video tactics off.
  switch (pixels) {
    case 57600:
    case 129600:
    case 135424:
    case 518400:
      return 3;
    case 76800:
    case 172800:
    case 307200:
    case 691200:
      return 2;
    case 101760:
    case 102720:
    case 230400:
    case 235520:
    case 407040:
    case 921600:
      return 1;
    default:
      return 0;
  }
}

// The broadcaster's bandwidth thresholds (kbit/s) per level 1..5 by pixel
// count; 0 means the level has no threshold.
const uint32_t* bandwidthThresholds(int pixels) {
  // Each row falls from level 1 to level 5, and getQosUpLink takes the first threshold the link
  // meets, so that order has to be kept. The pixel limits are the same as those in
  // handleVideoLastMileTactics; change them together. For example 640x360 is 230400 pixels and
  // uses kMedium.
  static const uint32_t kSmall[5] = {0, 200, 150, 90, 0};
  static const uint32_t kMedium[5] = {480, 380, 280, 200, 130};
  static const uint32_t kLarge[5] = {580, 480, 380, 280, 180};
  static const uint32_t kHuge[5] = {780, 580, 380, 280, 180};
  if (pixels <= 166079) return kSmall;
  if (pixels <= 318719) return kMedium;
  if (pixels <= 664319) return kLarge;
  return kHuge;
}

}  // namespace

// ------------------------------------------------------------ life

template <Variant V>
BasicNetObserver<V>::BasicNetObserver(CallContext& call) : call_(call) {
  // The handlers are bound to this object, so the destructor has to undo the connections.
  // Departures are followed in the communication variant alone.
  CallContext::SignalCollection& signals = call_.signals();
  signals.audioListenerStat.connect(this, &BasicNetObserver::onAudioListenerStat);
  signals.videoListenerStat.connect(this, &BasicNetObserver::onVideoListenerStat);
  signals.audioStat.connect(this, &BasicNetObserver::onAudioStat);
  signals.videoStat.connect(this, &BasicNetObserver::onVideoStat);
  signals.zelQosStat.connect(this, &BasicNetObserver::onZelQosStat);
  signals.speakerStat.connect(this, &BasicNetObserver::onSpeakerStat);
  signals.endpointQuality.connect(this, &BasicNetObserver::onEndpointQuality);
  signals.webSdkPeerJoined.connect(this, &BasicNetObserver::onWebSdkPeerJoined);
  signals.joinChannel.connect(this, &BasicNetObserver::onJoinChannel);
  if (kCommunication) signals.userOffline.connect(this, &BasicNetObserver::onPeerOffline);

  // The callback captures this, which is why the destructor drops the timer before it clears any
  // of the tables onTimer walks through.
  timer_ = call_.context().eventLoop.create_timer([this] { onTimer(); }, kStatusPeriodMs, true);

  this->initTactics();
  this->parseConfig(call_.parameters().network.netob.get());
  appId_ = call_.context().appId;

  // Fixed starting figures for the communication variant. The frame rate of 15 is also the first
  // baseline of isVideoPoorDevice, which replaces it with a measured one later.
  if (kCommunication) {
    channelProfile_ = call_.parameters().misc.channelProfile.get();
    maxBitrate_ = 600;
    frameRate_ = 15;
    width_ = 640;
    height_ = 360;
    commons::log(commons::LOG_DEBUG, "[tactics] version:%s maxBitrate:%d %dX%d %d fps",
                 sdkVersion(), maxBitrate_, height_, width_, frameRate_);
  } else {
    profileOptions_ = VideoNetOptions();
    maxBitrate_ = 600;
    // The sent-packet records are allocated in the broadcasting variant alone, so each use of them
    // must stay behind a test of kCommunication.
    sentAudioRecords_.reset(new SentPacketRecords());
    sentVideoRecords_.reset(new SentPacketRecords());
  }
}

template <Variant V>
BasicNetObserver<V>::~BasicNetObserver() {
  // The timer goes first: a tick after this point would read the maps that are being emptied
  // below.
  timer_.reset();
  linkQos_.clear();
  audioPeers_.clear();
  videoPeers_.clear();
  this->audioTactics.clear();
  this->videoTactics.clear();
  this->poorDeviceTactics.clear();
  commons::log(commons::LOG_DEBUG, kCommunication ? "[tactics] NetObserver dtor........"
                                                  : "[tactics] NetObserver disconstructor........");
  // Ends the signal connections made in the constructor, so that no handler is called on a
  // destroyed observer.
  disconnect_all();
}

// ------------------------------------------------------------ packet filters

template <Variant V>
int BasicNetObserver<V>::onFilterAudioPacket(audio_packet_t& packet) {
  // A uid of 0 marks a packet this side sends; other values name the user it was received from.
  // The packet itself is not changed and the result is 0 on either path.
  if (packet.uid != 0) {
    ++receivedAudio_;
    lastAudioRecvTs_ = commons::steady_ms();
  } else {
    // The counter covers one timer period, while the byte records cover the time between two calls
    // of onVideoStat, which sums and clears them.
    ++sentAudio_;
    if (!kCommunication) sentAudioRecords_->add(packet.seq, packet.payloadLength);
  }
  return 0;
}

// Sorts video packets by direction. Received ones update the sender's frame and sequence tracking;
// sent ones add to the byte records and, for the main stream, to the window that
// sendVideoStatusToPeer turns into packet and frame counts.
template <Variant V>
int BasicNetObserver<V>::onFilterVideoPacket(video_packet_t& packet) {
  if (packet.uid != 0) {
    const uint64_t now = commons::steady_ms();
    onRecvVideoPacket(packet, now);
    lastVideoRecvTs_ = now;
    return 0;
  }
  // Recorded before the stream type is looked at, so the bytes of the other streams count towards
  // the video send rate too.
  if (!kCommunication) sentVideoRecords_->add(packet.seq, packet.payloadLength);
  // Only the main stream moves the send window.
  if (packet.streamType != VIDEO_STREAM_HIGH) return 0;
  sendWindow_.bytesSent += packet.payloadLength;
  sendWindow_.lastFrame = packet.frameId;
  sendWindow_.lastSeq = packet.seq;
  // Both values at zero mean the window is fresh from onTimer, and the first packet then sets its
  // start. The status reports the distance between the ends: sequence numbers 100 to 150 give 50,
  // and a single packet gives 0.
  if (sendWindow_.firstFrame == 0 && sendWindow_.firstSeq == 0) {
    sendWindow_.firstFrame = packet.frameId;
    sendWindow_.firstSeq = packet.seq;
  }
  return 0;
}

// This is where a video peer's entry is created, on its first packet. The statistics handlers look
// entries up and skip a uid that has none, so packets must come before their figures can be kept.
template <Variant V>
void BasicNetObserver<V>::onRecvVideoPacket(const video_packet_t& packet, uint64_t now) {
  videoPeers_[packet.uid].onPacket(packet.payloadLength, packet.frameId, packet.seq,
                                   packet.streamType, packet.frameInfo1, packet.frameInfo2, now);
}

template <Variant V>
void BasicNetObserver<V>::onRecvPeerState(uint32_t, const PeerState&) {}

// ------------------------------------------------------------ join and peers

template <Variant V>
std::string BasicNetObserver<V>::joinText(const VideoNetOptions& o) const {
  // The same text serves the log and the event report. Broadcasting writes 0 for chanMode because
  // channelProfile_ is read from the parameters in the communication variant alone.
  std::string text = "version:" + this->version;
  text += " dualLinkd:" + std::to_string(this->allowDualLink ? 1 : 0);
  text += " good:" + std::to_string(this->goodDaulLink);
  text += " poor:" + std::to_string(this->badDUalLink);
  text += " chanMode:" + std::to_string(kCommunication ? channelProfile_ : 0);
  text += " fps:" + std::to_string(o.frameRate);
  text += " resolution:" + std::to_string(o.width) + "X" + std::to_string(o.height);
  text += " videoMaxBitRate:" + std::to_string(o.bitrate);
  text += " localDevice:" + std::to_string(poorDevice_ ? 1 : 0);
  text += " peerDevice:" + std::to_string(peerPoorDevice_ ? 1 : 0);
  text += " localNetType:" + getNetType(call_.networkType());
  return text;
}

// Communication only reports its settings here. Broadcasting also decides whether the video
// tactics apply to the profile, sends the first video options to the media engine and takes over
// the profile's bitrate.
template <Variant V>
void BasicNetObserver<V>::onJoinChannel(const protocol::CmdJoinChannel&) {
  if (kCommunication) {
    VideoNetOptions options;
    call_.getVideoProfileOptions(options);
    const std::string text = joinText(options);
    commons::log(commons::LOG_DEBUG, "[tactics]: onJoinChannel %s", text.c_str());
    reportEvent2(text);
    return;
  }

  videoTacticsEnabled_ = false;
  videoTacticsEnabled_ = call_.getVideoProfileOptions(profileOptions_);
  // A listed size sets the mode: 640x480 is 307200 pixels and gives 2. For an unlisted size the
  // tactics are switched off and the mode keeps its earlier value.
  const int mode = tacticsModeForPixels(profileOptions_.width * profileOptions_.height);
  if (mode != 0)
    videoTacticsMode_ = mode;
  else
    videoTacticsEnabled_ = false;

  MediaEngine* media = call_.mediaEngine();
  VideoNetOptions noResize;
  // Sent whether or not the profile takes part in the video tactics, as long as there is a media
  // engine.
  noResize.autoResize = 0;
  if (media != nullptr) media->setVideoNetOptions(noResize);
  if (videoTacticsEnabled_ && !call_.parameters().video.preferFrameRate.get() &&
      media != nullptr) {
    VideoNetOptions adjusted;
    if (profileOptions_.bitrate >= 700) {
      adjusted.adjustedFrameRate = 10;
      media->setVideoNetOptions(adjusted);
    }
    // Under a bitrate of 700 this is the one frame rate sent at join: 650 gives 7 and 500 gives 5.
    adjusted.adjustedFrameRate = profileOptions_.bitrate >= 600 ? 7 : 5;
    media->setVideoNetOptions(adjusted);
  }

  const std::string text = joinText(profileOptions_);
  commons::log(commons::LOG_DEBUG, "[tactics]: onJoinChannel %s", text.c_str());
  reportEvent2(text);
  // Replaces the starting value of 600 from the constructor with the bitrate of the profile.
  maxBitrate_ = profileOptions_.bitrate;
  commons::log(commons::LOG_INFO, "[tactics] version:%s maxBitrate:%d %dX%d %d fps needHandle:%s",
               sdkVersion(), maxBitrate_, profileOptions_.width, profileOptions_.height,
               profileOptions_.frameRate, videoTacticsEnabled_ ? "1" : "0");
}

template <Variant V>
void BasicNetObserver<V>::onWebSdkPeerJoined(uint32_t uid) {
  // From here on getLastMileTactics answers with its fixed OPUS setting whatever the loss is,
  // unless the channel profile is 1.
  webPeerJoined_ = true;
  reportEvent2("join WebUser: " + std::to_string(uid));
  // Applies the setting at once instead of waiting for the next peer status. The loss of 0 plays
  // no part in the choice, since the web peer case comes before any loss range is compared.
  if (kCommunication) {
    LastMileTactics tactics;
    tactics.reset();
    handleAudioLastMileTactics(0, tactics);
  }
}

// Erasing a uid that has no entry does nothing. A later audio report or status record for the same
// uid would create its audio entry again.
template <Variant V>
void BasicNetObserver<V>::onPeerOffline(uint32_t uid, int32_t) {
  audioPeers_.erase(uid);
  videoPeers_.erase(uid);
}

// ------------------------------------------------------------ statistics intake

template <Variant V>
void BasicNetObserver<V>::onAudioListenerStat(uint32_t uid,
                                              const protocol::simple_receive_stat_data& stat) {
  // There is one local figure for all senders, so the last report before a timer tick is the one
  // that goes out in the status. The peer's own entry is updated only if an audio report or a
  // status record has already created it.
  localAudio_.PkLst = stat.loss.lost_800;
  auto it = audioPeers_.find(uid);
  if (it != audioPeers_.end()) it->second.PkLst = stat.loss.lost_800;
}

template <Variant V>
void BasicNetObserver<V>::onVideoListenerStat(uint32_t uid,
                                              const protocol::simple_receive_stat_data& stat) {
  auto it = videoPeers_.find(uid);
  if (it != videoPeers_.end()) it->second.lost3rd = stat.loss.lost_800;
}

template <Variant V>
void BasicNetObserver<V>::onAudioStat(const protocol::PAudioReport_v4& report,
                                      const signal::AudioReportData2&) {
  localAudio_.rtt = report.delay;
  localAudio_.jitter = report.jitterDelay;
  localAudio_.frameLst = report.jitterLost;
  localAudio_.maxLst = report.jitterExtra;
  // Unlike the listener handlers this one creates the entry when it is missing, so an audio report
  // is enough to make a user appear in onCallStat and in the reported receive list.
  LastMileStatus& peer = audioPeers_[report.peerUid];
  peer.rtt = report.delay;
  peer.jitter = report.jitterDelay;
  peer.frameLst = report.jitterLost;
  peer.maxLst = report.jitterExtra;
}

template <Variant V>
void BasicNetObserver<V>::onVideoStat(const protocol::PVideoStats& stats) {
  // The media adapter's record: sent resolution f1 x f2, quantiser f6,
  // round trip f15, loss f16, bandwidth target f17. It carries no FEC figure.
  // A remote entry: packet rate f5, loss f8, decode failures f11, decoded
  // and rendered frames in the tail figures 2 and 4.
  for (const protocol::PRemoteVideoStat& r : stats.remotes) {
    // Users from whom no video packet has been seen are skipped: onRecvVideoPacket is what creates
    // their entries.
    auto it = videoPeers_.find(r.uid);
    if (it == videoPeers_.end()) continue;
    VideoRecvStat& s = it->second;
    s.rtt = r.delay;
    s.bitrate = static_cast<uint32_t>(r.receivedBitrate);
    s.frameRate = static_cast<uint32_t>(r.receivedFrameRate);
    s.packetRate = static_cast<uint16_t>(r.f5);
    s.width = r.width;
    s.height = r.height;
    s.lost4th = r.f8;
    s.decoded = r.f16to26[2];
    s.decodeFailures = static_cast<uint16_t>(r.f11);
    s.rendered = r.f16to26[4];
  }
  const protocol::PLocalVideoStat& l = stats.local;
  const uint32_t bwe = l.f17;
  const uint32_t sentBitrate = static_cast<uint32_t>(l.sentBitrate);

  if (!kCommunication) {
    // The first link's figures are read for the log line below and have no other use; the empty
    // test is needed because a video report may come before any link report.
    const uint32_t linkUp = linkQos_.empty() ? 0 : linkQos_.begin()->second->getUpLostRate();
    const uint32_t linkDown = linkQos_.empty() ? 0 : linkQos_.begin()->second->getDownLostRate();
    // Bytes times 4 over 1000 is kbit/s for a span of two seconds: 50000 bytes give 200. Both
    // records are cleared right after, so the next report counts only packets sent since this one.
    lastAudioSendRate_ = static_cast<uint32_t>(sentAudioRecords_->sum() * 4 / 1000);
    lastVideoSendRate_ = static_cast<uint32_t>(sentVideoRecords_->sum() * 4 / 1000);
    sentAudioRecords_->clear();
    sentVideoRecords_->clear();
    if (commons::log_enabled(commons::LOG_DEBUG))
      commons::log(commons::LOG_DEBUG,
                   "[tactics] onVideoStat for m_iLastBwe:%u video(up/down):%u/%u, "
                   "audio(up/down):%u/%u sent_rate:%u sent_fps:%u audio:%u video:%u refex:%u",
                   bwe, callLinkQos_.getUpLostRate(), callLinkQos_.getDownLostRate(), linkUp,
                   linkDown, sentBitrate, static_cast<uint32_t>(l.sentFrameRate),
                   lastAudioSendRate_, lastVideoSendRate_, 0u);
    m_iLastBwe = bwe;
  }

  // These figures last until the next timer tick, when onTimer resets them after the video status
  // has gone out.
  localVideo_.bwe = bwe;
  localVideo_.fec = 0;
  localVideo_.rtt = l.f15;
  localVideo_.loss = l.f16;
  localVideo_.bitrate = sentBitrate;
  localVideo_.frameRate = static_cast<uint32_t>(l.sentFrameRate);
  localVideo_.qp = l.f6;
  localVideo_.width = l.f1;
  localVideo_.height = l.f2;

  if (kCommunication) {
    callLinkQos_.AddLinkQosData(0, localVideo_.loss, localVideo_.rtt);
    callLinkQos_.setLinkBwe(bwe);
    // The oldest value leaves before the new one enters, which keeps the history at its fixed
    // length for isVideoPoorDevice.
    if (sentFrameRates_.size() >= kSentFrameRateHistory) sentFrameRates_.pop_front();
    sentFrameRates_.push_back(localVideo_.frameRate);
  } else {
    // A rate that is already being sent is taken as proof of at least that much bandwidth: an
    // estimate of 300 with 450 sent counts as 450. This has to be set before the ladder runs,
    // because the ladder tests against it.
    callLinkQos_.setLinkBwe(std::max(bwe, sentBitrate));
    if (!call_.parameters().video.preferFrameRate.get()) handleVideoLastMileTactics();
  }
  // Marks the call as one with video. That moves getLastMileTactics from the audio table to the
  // video table and stops the dual audio link logic.
  videoStatSeen_ = true;
}

template <Variant V>
void BasicNetObserver<V>::onZelQosStat(int32_t linkId, const signal::ZelQosData& data) {
  // The tracker of a link is created on its first report. The number of trackers matters: a second
  // audio link is opened only when there is exactly one, and closed only when there are at least
  // two.
  std::unique_ptr<MediaLinkQos>& slot = linkQos_[linkId];
  if (!slot) slot.reset(new MediaLinkQos());
  MediaLinkQos& link = *slot;
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  if (kCommunication) {
    link.AddLinkQosData(u(data.allTxLoss), u(data.allRxLoss), u(data.rtt));
    commons::log(commons::LOG_DEBUG,
                 "[tactics] add audio link qos:%u tx:%u rx:%u rtt:%u avg_tx:%u avg_rx:%u "
                 "avg_rtt:%u size:%u ts:%llu",
                 u(linkId), u(data.allTxLoss), u(data.allRxLoss), u(data.rtt),
                 u(link.getAvgUpLostRate()), u(link.getAvgDownLostRate()), u(link.getAvgRtt()),
                 static_cast<unsigned>(link.sampleCount()),
                 static_cast<unsigned long long>(commons::steady_ms()));
    // Comes last because it can erase the trackers of other links. The one being handled is the
    // link that is kept, so the reference held here stays valid.
    setDualAudioLinkTactics(linkId, &link);
  } else {
    // The audio figures stay with the link, while the video figures of all links run into the one
    // call-wide tracker that getQosUpLink, getQosDownLink and the video ladder read.
    link.AddLinkQosData(u(data.audioTxLoss), u(data.audioRxLoss), u(data.rtt));
    callLinkQos_.AddLinkQosData(u(data.videoTxLoss), u(data.videoRxLoss), u(data.rtt));
  }
}

template <Variant V>
void BasicNetObserver<V>::onEndpointQuality(const signal::EndpointQualityData& data) {
  // Only grade 4 counts, and the flag set below makes this happen once: later reports return here,
  // so the event is not repeated and the flag is not taken back.
  if (data.recordingGrade != 4 || poorDevice_) return;
  commons::log(commons::LOG_DEBUG, "[tactics] onEndpointQuality for poor quality");
  reportEvent2("poor quality device");
  poorDevice_ = true;
  // Moves the audio to a poor-device row right away. The loss of 0 is raised to 1 in the lookup
  // and therefore picks the row of the lowest loss range.
  if (kCommunication) {
    LastMileTactics tactics;
    tactics.reset();
    handleAudioLastMileTactics(0, tactics);
  }
}

// ------------------------------------------------------------ derived figures

template <Variant V>
uint32_t BasicNetObserver<V>::getLocalUpLinkLostRate() const {
  // The worst average over the links that are not offline, where 101 stands for no usable figure:
  // averages of 3 and 12 give 12, and no link online gives 101. qualityFromLoss turns 101 into
  // grade 0 in this variant.
  if (kCommunication) {
    int best = -1;
    for (const auto& l : linkQos_)
      if (!l.second->isOffline()) best = std::max(best, l.second->getAvgUpLostRate());
    return best < 0 || best > 101 ? 101 : static_cast<uint32_t>(best);
  }
  // Broadcasting uses the current rate of each link instead of the average. With no links, or with
  // a figure above 100, the result is 0, which is graded as 1.
  uint32_t best = 0;
  for (const auto& l : linkQos_) best = std::max(best, l.second->getUpLostRate());
  return best > 100 ? 0 : best;
}

template <Variant V>
uint32_t BasicNetObserver<V>::getLocalDownLinkLostRate() const {
  // Follows the same rules as the uplink figure, including 101 in this variant and 0 in the other
  // when nothing usable is known.
  if (kCommunication) {
    int best = -1;
    for (const auto& l : linkQos_)
      if (!l.second->isOffline()) best = std::max(best, l.second->getAvgDownLostRate());
    return best < 0 || best > 101 ? 101 : static_cast<uint32_t>(best);
  }
  uint32_t best = 0;
  for (const auto& l : linkQos_) best = std::max(best, l.second->getDownLostRate());
  return best > 100 ? 0 : best;
}

template <Variant V>
int BasicNetObserver<V>::getPeerDownLinkLostRate(uint32_t uid) const {
  // Broadcasting keeps one figure for the whole call and ignores the uid.
  if (!kCommunication) return peerDownLoss_ > 100 ? 0 : static_cast<int>(peerDownLoss_);
  const LastMileStatus* peer = nullptr;
  // A uid of 0 means the first entry of the table, whoever that is.
  if (uid == 0) {
    if (!audioPeers_.empty()) peer = &audioPeers_.begin()->second;
  } else {
    auto it = audioPeers_.find(uid);
    if (it != audioPeers_.end()) peer = &it->second;
  }
  if (peer == nullptr) return -1;
  // The stored value is unsigned, so it is read as signed first to let a -1 sent by the peer come
  // through. Values out of range also become -1: a peer that reports 101 for want of a link is
  // treated as unknown.
  const int64_t v = static_cast<int32_t>(peer->downLoss);
  return v < -1 || v > 100 ? -1 : static_cast<int>(v);
}

template <Variant V>
int BasicNetObserver<V>::qualityFromLoss(int x) {
  // Grades run from 1 for the best to 5 for the worst, with 0 for unknown. Broadcasting is
  // stricter: a loss of 12 is grade 2 in communication and grade 3 in broadcasting.
  if (kCommunication) {
    if (x < 0 || x > 100) return 0;
    if (x <= 10) return 1;
    if (x <= 20) return 2;
    if (x <= 30) return 3;
    if (x <= 50) return 4;
    return 5;
  }
  if (x < 0) return 0;
  if (x <= 5) return 1;
  if (x <= 10) return 2;
  if (x <= 15) return 3;
  if (x <= 20) return 4;
  return 5;
}

template <Variant V>
int BasicNetObserver<V>::getLocalUpLinkQos() const {
  return qualityFromLoss(static_cast<int>(getLocalUpLinkLostRate()));
}

template <Variant V>
int BasicNetObserver<V>::getLocalDownLinkQos() const {
  return qualityFromLoss(static_cast<int>(getLocalDownLinkLostRate()));
}

template <Variant V>
int BasicNetObserver<V>::getQosDownLink() const {
  // Until the first sample arrives the link is graded 1 rather than unknown.
  if (callLinkQos_.sampleCount() == 0) return 1;
  return qualityFromLoss(static_cast<int>(callLinkQos_.getDownLostRate()));
}

// Grades the uplink by bandwidth and by loss and returns the worse of the two. For a 640x360
// profile whose link is good for 280 but not for 380, the bandwidth level is 3; with a loss of 4
// the loss level is 1, and the result is 3.
template <Variant V>
int BasicNetObserver<V>::getQosUpLink() const {
  int bandwidthLevel = 0;
  if constexpr (!kCommunication) {
    const uint32_t* thresholds = bandwidthThresholds(profileOptions_.width * profileOptions_.height);
    for (int level = 1; level <= 5; ++level) {
      const uint32_t b = thresholds[level - 1];
      // A zero threshold marks a level that does not exist for this picture size; without the test
      // the link would be asked whether it is good enough for a bandwidth of 0.
      if (b != 0 && callLinkQos_.isGoodEnoughUpLinkBW(b)) {
        bandwidthLevel = level;
        break;
      }
    }
  }
  const int lossLevel =
      callLinkQos_.sampleCount() == 0 ? 1 : qualityFromLoss(static_cast<int>(callLinkQos_.getUpLostRate()));
  return std::max(bandwidthLevel, lossLevel);
}

template <Variant V>
void BasicNetObserver<V>::onCallStat() {
  RtcEngineNotification& notification = call_.context().notification;
  // Tested before the connection, so a missing network is reported as 6 even when the call is not
  // connected either. Both early returns leave the peers without a notification.
  if (call_.networkType() == 0) {
    notification.onNetworkStat(0, 6, 6);
    return;
  }
  if (!call_.connected()) {
    notification.onNetworkStat(0, 0, 0);
    return;
  }
  notification.onNetworkStat(0, getLocalUpLinkQos(), getLocalDownLinkQos());
  for (const auto& entry : audioPeers_) {
    // The uid 0 has just been used for the local user, so a table entry under that number must not
    // be reported as a peer.
    if (entry.first == 0) continue;
    if (kCommunication) {
      // The limit is tested while the loss is still unsigned. It turns 101 and very large values
      // into grade 0 before the cast could make them negative.
      const auto level = [](uint32_t loss) {
        return loss >= 101 ? 0 : qualityFromLoss(static_cast<int>(loss));
      };
      notification.onNetworkStat(entry.first, level(entry.second.upLoss),
                                 level(entry.second.downLoss));
    } else {
      // Peer status records are not stored in this variant, so each user is reported with the
      // call-wide grades.
      notification.onNetworkStat(entry.first, getQosUpLink(), getQosDownLink());
    }
  }
}

// ------------------------------------------------------------ audio tactics

namespace {

// An empty key is contained in any field; a key longer than the field never.
bool contains(const std::string& field, const std::string& key) {
  return field.find(key) != std::string::npos;
}

}  // namespace

// Takes the search key in tactics and, on success, overwrites it with the row found. On failure
// tactics is left as it came in, which handleAudioLastMileTactics relies on when it loosens the
// key and tries again. A web peer comes before a poor device, and a poor device before the general
// tables.
template <Variant V>
bool BasicNetObserver<V>::getLastMileTactics(uint32_t loss, LastMileTactics& tactics) const {
  if (!kCommunication || channelProfile_ == 1) return false;
  // Ranges leave out their lower bound and include their upper one. The clamp lets a loss of 0
  // fall into a range that starts at 0, and turns 101, the mark for no online link, into 99.
  const uint32_t x = std::min<uint32_t>(std::max<uint32_t>(loss, 1), 99);
  const auto inRange = [x](const LastMileTactics& row) {
    return row.lost_3rd_min < x && x <= row.lost_3rd_max;
  };

  // Only these fields are set; the others, among them the hold time, stay as the caller filled
  // them in.
  if (webPeerJoined_) {
    tactics.codec = "OPUS";
    tactics.frame_count = 1;
    tactics.frame_interleave = 0;
    tactics.min_jitter = 100;
    tactics.ext = "webModePeer";
    return true;
  }
  // The poor-device table is searched by loss alone. Without a fitting row the lookup fails; it
  // does not go on to the general tables.
  if (poorDevice_ || peerPoorDevice_) {
    for (const LastMileTactics& row : this->poorDeviceTactics) {
      if (!inRange(row)) continue;
      tactics = row;
      tactics.ext = poorDevice_ ? "poorDeviceLocal" : "poorDevicePeer";
      return true;
    }
    return false;
  }

  const std::vector<LastMileTactics>* table = nullptr;
  const char* path = nullptr;
  if (sendingVideo_ || videoStatSeen_) {
    table = &this->videoTactics;
    path = sendingVideo_ ? "sendVideoMode" : "recvVideoMode";
  } else {
    // Audio-only calls with more than five peers are left alone. As this does not depend on the
    // key, the loosened retries fail as well.
    const PeerManager* peers = call_.peerManager();
    if (peers != nullptr && peers->peerCount() > 5) return false;
    table = &this->audioTactics;
    path = "audioMode";
  }
  // The first fitting row wins, so the order of the table is part of its meaning: a general row
  // placed before a specific one hides it.
  for (const LastMileTactics& row : *table) {
    if (!contains(row.verdon, tactics.verdon) || !contains(row.version, tactics.version) ||
        !contains(row.local_net_type, tactics.local_net_type) ||
        !contains(row.peer_net_type, tactics.peer_net_type) || !inRange(row))
      continue;
    // The row replaces the key, including its ext text, so the path can be noted only after this
    // assignment.
    tactics = row;
    tactics.ext = path;
    return true;
  }
  return false;
}

// Looks for a row with the key as given, then with the version set to default, then with verdon
// set to default as well. If none fits, the current choice and its hold time stay untouched. The
// hold time is not tested here, so a caller such as onWebSdkPeerJoined can break into it.
template <Variant V>
void BasicNetObserver<V>::handleAudioLastMileTactics(uint32_t loss, LastMileTactics& tactics) {
  if (!getLastMileTactics(loss, tactics)) {
    tactics.version = "default";
    if (!getLastMileTactics(loss, tactics)) {
      tactics.verdon = "default";
      if (!getLastMileTactics(loss, tactics)) return;
    }
  }

  const LastMileTactics& c = currentTactics_;
  // Just the four values passed on to the media engine are compared. A new row that differs only
  // in its loss range or network types is stored below without a call to the engine.
  if (tactics.codec != c.codec || tactics.frame_count != c.frame_count ||
      tactics.frame_interleave != c.frame_interleave || tactics.min_jitter != c.min_jitter) {
    AudioNetOptions options;
    // The option holds a pointer into the string owned by tactics, so tactics must not change
    // until the engine call is done.
    options.codecName = tactics.codec.c_str();
    options.dtxMode = -1;
    options.framesPerPacket = static_cast<int32_t>(tactics.frame_count);
    options.interleavesPerPacket = static_cast<int32_t>(tactics.frame_interleave);
    const int32_t jitter = static_cast<int32_t>(tactics.min_jitter);
    // The playout delay is never set below 100: a row with 60 gives 100, one with 150 gives 150.
    options.minPlayoutDelay = jitter < 100 ? 100 : jitter;
    options.maxPlayoutDelay = -1;
    MediaEngine* media = call_.mediaEngine();
    // A failing media engine is only logged: the choice is kept all the same,
    // so that it is not retried until the tactics change.
    const int result = media != nullptr ? media->setAudioNetOptions(options) : -7;
    const std::string text =
        "version:" + this->version + " localType:" + tactics.local_net_type +
        " peerTyep:" + tactics.peer_net_type + " lostrate:" + std::to_string(loss) +
        " framecount/interleave:" + std::to_string(tactics.frame_count) + "/" +
        std::to_string(tactics.frame_interleave) + " codec:" + tactics.codec +
        " duration:" + std::to_string(tactics.silence_duration) +
        " jitter:" + std::to_string(tactics.min_jitter) + " ext:" + tactics.ext +
        " success:" + std::to_string(result);
    commons::log(commons::LOG_DEBUG, "[tactics] choose %s", text.c_str());
  }
  // The hold starts anew even when the same settings were chosen again. The row gives seconds, so
  // 10 becomes 10000 ms.
  tacticsHoldUntil_ = commons::steady_ms() + static_cast<uint64_t>(tactics.silence_duration) * 1000;
  // Has to stay behind the comparison, because c refers to currentTactics_ and every comparison
  // would find equal values.
  currentTactics_ = tactics;
}

// Works on a peer's status record: stores the losses it reports, notes a poor device and, unless
// the current choice is still held, builds a key and a loss figure for a new choice.
template <Variant V>
void BasicNetObserver<V>::onAudioStratelyData(const p_lastmile_ob<V>& ob) {
  LastMileStatus& peer = audioPeers_[ob.uid];
  peer.downLoss = ob.network.downLoss;
  peer.upLoss = ob.network.upLoss;

  // The flag covers all peers and is set once, so the event names the first peer with a poor
  // device and later ones are not reported.
  if (!peerPoorDevice_) {
    peerPoorDevice_ = ob.poorDevice != 0;
    if (peerPoorDevice_) {
      commons::log(commons::LOG_INFO, "[tactics] peer uid:%u device", ob.uid);
      reportEvent2("peer device for uid" + std::to_string(ob.uid));
    }
  }

  const std::string peerNet = getNetType(static_cast<int>(ob.networkType));
  // The hold applies only while the peer is on a network type of the current row and its frame
  // loss is below the row's upper bound. With a bound of 10, a frame loss of 12 leads to a new
  // choice at once, whatever time is left.
  if (commons::steady_ms() < tacticsHoldUntil_ && contains(currentTactics_.peer_net_type, peerNet) &&
      ob.network.frameLst < currentTactics_.lost_3rd_max)
    return;

  // The current row's lower bound takes part, so that one choice moves to a
  // better row by one loss range at most.
  uint32_t loss = std::max(ob.network.PkLst, ob.network.frameLst);
  loss = std::max(loss, getLocalUpLinkLostRate());
  loss = std::max(loss, static_cast<uint32_t>(getPeerDownLinkLostRate(ob.uid)));
  // With a current range from 10 to 20 and a measured loss of 2, the loss becomes 10. That falls
  // into the range ending at 10, not into the lowest one, so recovery goes step by step.
  loss = std::max(loss, currentTactics_.lost_3rd_min);

  LastMileTactics key;
  key.reset();
  key.verdon = appId_;
  key.version = sdkVersion();
  key.local_net_type = getNetType(call_.networkType());
  key.peer_net_type = peerNet;
  if (webPeerJoined_) {
    key.codec = "OPUS";
    key.frame_count = 1;
    key.frame_interleave = 0;
  } else {
    // On a match the key becomes the row itself, and the second lookup in
    // handleAudioLastMileTactics finds that row again because each field contains itself. Without
    // a match the key goes on unchanged and the fallbacks there take over.
    getLastMileTactics(loss, key);
  }
  handleAudioLastMileTactics(loss, key);
}

// ------------------------------------------------------------ dual audio link

template <Variant V>
void BasicNetObserver<V>::setDualAudioLinkTactics(int32_t linkId, MediaLinkQos* link) {
  if (!kCommunication || link == nullptr) return;
  // Audio-only calls.
  if (sendingVideo_ || videoStatSeen_) return;
  // While two links are wanted, only closing is considered. This also keeps
  // isNeedOpenDualAudioLink from logging an error on each report.
  if (dualAudioLinkOpen_) {
    if (isNeedCloseAudioLink(linkId)) closeDualAudioLinkExpt(linkId);
    return;
  }
  if (this->allowDualLink && isNeedOpenDualAudioLink()) openDualAudioLink();
}

template <Variant V>
bool BasicNetObserver<V>::isNeedOpenDualAudioLink() const {
  if (dualAudioLinkOpen_) {
    commons::log(commons::LOG_DEBUG, "[tactics] set dual linkd error 5");
    return false;
  }
  // More than one tracked link means there is nothing to open, and an empty table has no first
  // entry to read below.
  if (linkQos_.size() != 1) {
    commons::log(commons::LOG_DEBUG, "[tactics] set dual linkd error 6");
    return false;
  }
  // Bad figures in one direction are enough to ask for a second link.
  const MediaLinkQos& only = *linkQos_.begin()->second;
  return only.isPoorDownLink(this->badDUalLink) || only.isPoorUpLink(this->badDUalLink);
}

template <Variant V>
bool BasicNetObserver<V>::openDualAudioLink() {
  // The call manager's answer (-7 without a link controller) is not looked
  // at: the flag follows the request.
  CallManager* manager = call_.callManager();
  // This only raises the number of links allowed. The second link shows up in linkQos_ once it
  // delivers its own quality report, and until then isNeedCloseAudioLink refuses to close
  // anything.
  if (manager != nullptr) manager->setMaxZelLinkCount(2);
  reportEvent2("open audio dual stream");
  commons::log(commons::LOG_DEBUG, "[tactics] open audio dual stream avg_rtt");
  // Set even if the request failed, so that it is not repeated with every link report.
  dualAudioLinkOpen_ = true;
  return true;
}

template <Variant V>
bool BasicNetObserver<V>::isNeedCloseAudioLink(int32_t linkId) const {
  // With fewer than two trackers, closing the others would do nothing. The link that has just
  // reported is the one to keep, provided its downlink is good enough.
  if (channelProfile_ == 1 || linkQos_.size() < 2) return false;
  auto it = linkQos_.find(linkId);
  return it != linkQos_.end() && it->second->isGoodEnoughDonwLink(this->goodDaulLink);
}

template <Variant V>
bool BasicNetObserver<V>::closeDualAudioLinkExpt(int32_t keep) {
  CallManager* manager = call_.callManager();
  // The ids are collected first and erased after the loop, since erasing an entry during the walk
  // would invalidate the iterator in use.
  std::vector<int> shut;
  for (const auto& entry : linkQos_) {
    if (entry.first == keep) continue;
    const std::string text = "close audio link for id:" + std::to_string(entry.first);
    commons::log(commons::LOG_DEBUG, "[tactics] dual %s avg_rtt", text.c_str());
    reportEvent2(text);
    // -2 for a link the call manager no longer has: the tracker goes anyway.
    if (manager != nullptr) manager->shutdownZelLink(entry.first);
    dualAudioLinkOpen_ = false;
    shut.push_back(entry.first);
  }
  for (int id : shut) linkQos_.erase(id);
  return true;
}

// ------------------------------------------------------------ video tactics

namespace {

// Returns -7 when there is no media engine, the same value handleAudioLastMileTactics logs in that
// case.
int sendVideoOption(MediaEngine* media, const VideoNetOptions& options) {
  return media != nullptr ? media->setVideoNetOptions(options) : -7;
}

}  // namespace

template <Variant V>
bool BasicNetObserver<V>::handleVideoLastMileTactics() {
  if (kCommunication) return false;
  // The ladder waits for a full history of samples, so that the first few reports after joining
  // cannot change the frame rate.
  if (!videoTacticsEnabled_ || callLinkQos_.sampleCount() < MediaLinkQos::kHistory) return false;
  const uint64_t now = commons::steady_ms();
  // A zero hold time means no choice has been made yet; it is set to now, and the test below then
  // lets the first choice through at once.
  if (videoTacticsHoldUntil_ == 0) videoTacticsHoldUntil_ = now;
  if (now < videoTacticsHoldUntil_) return false;
  const uint32_t area =
      static_cast<uint32_t>(profileOptions_.width) * static_cast<uint32_t>(profileOptions_.height);
  // The size classes go by pixel count, not by the names: 320x240 is 76800 and takes the 240P
  // ladder, while 640x480 is 307200 and takes the 360P one.
  if (area <= 166079)
    handleVideoLastMileFor240P();
  else if (area <= 318719)
    handleVideoLastMileFor360P();
  else if (area <= 664319)
    handleVideoLastMileFor480P();
  else
    handleVideoLastMileFor720P();
  return true;
}

// Picks the highest rung the uplink is good enough for and sends its frame rate. Returns true when
// nothing was sent and false when a frame rate went out. In the 360P ladder a 15 fps profile on a
// link good for 340 but not 480 starts at the third rung, lands on level 4 and is held at 11 fps
// for 30000 ms.
template <Variant V>
bool BasicNetObserver<V>::handleVideoLadder(const LadderRung* rungs, size_t count,
                                            uint32_t topFrameRate, uint32_t secondFrameRate,
                                            bool lastRowKeepsLevel, uint64_t now) {
  bool chosen = false;
  uint32_t frameRate = 0;
  if constexpr (!kCommunication) {
    const uint32_t f = static_cast<uint32_t>(profileOptions_.frameRate);
    // Rungs faster than the profile are left out. With limits of 30 and 24, a 30 fps profile
    // starts at the first rung, 24 fps at the second and 15 fps at the third, which itself gives
    // 15.
    size_t start = f >= topFrameRate ? 0 : f >= secondFrameRate ? 1 : 2;
    // The rows with a bandwidth test; the last row of a ladder that has
    // one has none.
    const size_t tested = lastRowKeepsLevel ? count : count - 1;
    // Starts at the index behind the tested rungs. In a ladder whose last row is the fallback this
    // is that row, so finding no good rung selects it directly.
    size_t pick = tested;
    for (size_t i = start; i < tested; ++i) {
      if (callLinkQos_.isGoodEnoughUpLinkBW(rungs[i].goodFor)) {
        pick = i;
        break;
      }
    }
    if (pick == tested && lastRowKeepsLevel) {
      // No rung is good: the profile's own frame rate, level and hold kept.
      frameRate = f;
    } else {
      const LadderRung& rung = rungs[pick];
      // Staying on the same level sends nothing and does not extend the hold, so the next report
      // is judged again.
      if (rung.level == m_iVideod_bw) return true;
      m_iVideod_bw = rung.level;
      videoTacticsHoldUntil_ = now + rung.holdMs;
      frameRate = rung.frameRate;
    }
    chosen = true;
  }
  if (!chosen) return true;
  setVideoFrameRate(static_cast<int>(frameRate));
  commons::log(commons::LOG_INFO,
               "[tactics] handle videobwe:%u fps:%u mode:%u m_iVideod_bw:%u now:%llu %llu",
               m_iLastBwe, frameRate, static_cast<uint32_t>(videoTacticsMode_), m_iVideod_bw,
               static_cast<unsigned long long>(now),
               static_cast<unsigned long long>(videoTacticsHoldUntil_));
  return false;
}

template <Variant V>
bool BasicNetObserver<V>::handleVideoLastMileFor240P() {
  // All five rungs have a bandwidth test, so the last argument is true and a link below 80 falls
  // back to the profile's own frame rate. The limits of 31 and 25 make a 30 fps profile start at
  // the 24 fps rung.
  static const LadderRung kRungs[] = {
      {480, 1, 30, 5000}, {360, 2, 24, 5000}, {250, 3, 15, 5000},
      {150, 4, 12, 5000}, {80, 5, 6, 5000},
  };
  return handleVideoLadder(kRungs, 5, 31, 25, true, commons::steady_ms());
}

template <Variant V>
bool BasicNetObserver<V>::handleVideoLastMileFor360P() {
  // The last rung has no bandwidth figure and is the fallback at 3 fps. The hold grows from 10 to
  // 90 seconds going down to level 6, so a lower rate is kept longer before it may rise; the
  // fallback is judged again after 5 seconds.
  static const LadderRung kRungs[] = {
      {780, 1, 30, 10000}, {580, 2, 24, 15000}, {480, 3, 15, 20000}, {340, 4, 11, 30000},
      {260, 5, 8, 60000},  {180, 6, 5, 90000},  {0, 7, 3, 5000},
  };
  return handleVideoLadder(kRungs, 7, 30, 24, false, commons::steady_ms());
}

template <Variant V>
bool BasicNetObserver<V>::handleVideoLastMileFor480P() {
  // Here the holds get shorter on the way down, from 30 to 5 seconds. The count passed on must
  // match the rows, because the last row is found by it.
  static const LadderRung kRungs[] = {
      {880, 1, 30, 30000}, {680, 2, 24, 30000}, {480, 3, 15, 30000},
      {380, 4, 11, 10000}, {280, 5, 7, 5000},   {0, 6, 5, 5000},
  };
  return handleVideoLadder(kRungs, 6, 30, 24, false, commons::steady_ms());
}

template <Variant V>
bool BasicNetObserver<V>::handleVideoLastMileFor720P() {
  static const LadderRung kRungs[] = {
      {980, 1, 30, 30000}, {780, 2, 24, 30000}, {620, 3, 15, 30000},
      {480, 4, 11, 10000}, {380, 5, 7, 5000},   {0, 6, 5, 5000},
  };
  return handleVideoLadder(kRungs, 6, 30, 24, false, commons::steady_ms());
}

template <Variant V>
int BasicNetObserver<V>::setMaxVideoBitrate(int kbps) {
  // This and the setters below fill in their own field of a fresh options object and leave the
  // others at their defaults.
  VideoNetOptions o;
  o.bitrate = kbps;
  return sendVideoOption(call_.mediaEngine(), o);
}

template <Variant V>
int BasicNetObserver<V>::setVideoResolution(int a, int b) {
  VideoNetOptions o;
  // Communication takes the arguments as height and width, in that order.
  if (kCommunication) {
    o.height = a;
    o.width = b;
  } else {
    const int w0 = profileOptions_.width, h0 = profileOptions_.height;
    // Broadcasting fits the pair to the orientation of the profile, so the larger number ends up
    // on the longer side. With a 640x360 profile, both (180, 320) and (320, 180) give width 320
    // and height 180. If the pair or the profile is square, neither field is set.
    if ((a > b && h0 > w0) || (a < b && h0 < w0)) {
      o.height = a;
      o.width = b;
    } else if ((a > b && h0 < w0) || (a < b && h0 > w0)) {
      o.height = b;
      o.width = a;
    }
  }
  return sendVideoOption(call_.mediaEngine(), o);
}

template <Variant V>
int BasicNetObserver<V>::setVideoFrameRate(int fps) {
  VideoNetOptions o;
  o.adjustedFrameRate = fps;
  return sendVideoOption(call_.mediaEngine(), o);
}

template <Variant V>
int BasicNetObserver<V>::setVideoAutoResize(bool on) {
  VideoNetOptions o;
  o.autoResize = on ? 1 : 0;
  return sendVideoOption(call_.mediaEngine(), o);
}

template <Variant V>
int BasicNetObserver<V>::setVideoLowBitrateStream(bool on) {
  VideoNetOptions o;
  o.lowBitrateStream = on ? 1 : 0;
  return sendVideoOption(call_.mediaEngine(), o);
}

template <Variant V>
bool BasicNetObserver<V>::isVideoPoorDevice() {
  if (!kCommunication || sentFrameRates_.empty()) return false;
  // 80 percent of the baseline in whole numbers: 15 fps gives a threshold of 12.
  const uint32_t threshold = static_cast<uint32_t>(frameRate_) * 80 / 100;
  size_t below = 0;
  uint32_t largest = 0;
  for (uint32_t r : sentFrameRates_) {
    below += r < threshold ? 1 : 0;
    largest = std::max(largest, r);
  }
  // At least 17 of the remembered reports must lie under the threshold. The largest rate seen then
  // becomes the new baseline: if that was 10, the next threshold is 8, so a device that stays slow
  // is not found poor again for the same rate.
  if (below < 17) return false;
  frameRate_ = static_cast<int>(largest);
  return true;
}

// ------------------------------------------------------------ reporter

template <Variant V>
bool BasicNetObserver<V>::reportEvent2(std::string text) {
  CallManager* manager = call_.callManager();
  CallReporter* reporter = manager != nullptr ? manager->callReporter() : nullptr;
  // False covers a missing manager, a missing reporter and a refused event alike. The tactics code
  // ignores the result, so a lost event never changes a choice.
  return reporter != nullptr && reporter->reportNetObEvent2(std::move(text)) == 0;
}

template <Variant V>
bool BasicNetObserver<V>::reportAudioEvent(const std::string& record) {
  CallManager* manager = call_.callManager();
  CallReporter* reporter = manager != nullptr ? manager->callReporter() : nullptr;
  return reporter != nullptr && reporter->reportNetObEvent3(record) == 0;
}

template <Variant V>
bool BasicNetObserver<V>::reportVideoEvent(const std::string& record) {
  CallManager* manager = call_.callManager();
  CallReporter* reporter = manager != nullptr ? manager->callReporter() : nullptr;
  return reporter != nullptr && reporter->reportNetObEvent4(record) == 0;
}

// ------------------------------------------------------------ status cycle

template <Variant V>
int BasicNetObserver<V>::codecNumber(const std::string& codec) const {
  return kCommunication ? getCodecType(codec) : getCodecTyep(codec);
}

template <Variant V>
int BasicNetObserver<V>::statusRepeatCount(int d, int u) {
  // The remainder takes the sign of the dividend. Kept as peers expect it,
  // with what follows from it: without an own entry (d = -1) a loss-free
  // link (u = 0) gives 0 and no status goes out at all; 1 % gives one copy,
  // 2 % two, 3 to 30 % three, 31 % one again; before any link sample
  // (u = 101) three.
  const int n = (d + u) % 30 + 1;
  // Capped at 3 but open below: the result 0 reaches sendPayload, which then sends nothing.
  return std::min(n, 3);
}

template <Variant V>
int BasicNetObserver<V>::repeatCount() const {
  const int d = kCommunication ? getPeerDownLinkLostRate(call_.uid()) : getPeerDownLinkLostRate(0);
  return statusRepeatCount(d, static_cast<int>(getLocalUpLinkLostRate()));
}

template <Variant V>
bool BasicNetObserver<V>::statusAllowed() const {
  // In the communication variant a channel profile other than 0 sends no status. A missing peer
  // manager counts as no peers and does not hold the status back.
  if (kCommunication && channelProfile_ != 0) return false;
  const PeerManager* peers = call_.peerManager();
  return peers == nullptr || peers->peerCount() <= kMaxStatusPeers;
}

// The record is packed once and the same bytes are sent several times to make up for loss, so the
// copies carry the same sequence number. A record that fails to pack is not sent at all.
template <Variant V>
void BasicNetObserver<V>::sendPayload(const commons::packet& record, int copies) {
  CallManager* manager = call_.callManager();
  if (manager == nullptr || copies <= 0) return;
  commons::packer p;
  if (record.pack(p) < 0) return;
  std::string payload(p.data(), p.length());
  for (int i = 0; i < copies; ++i) manager->sendNetObMessage(payload);
}

template <Variant V>
void BasicNetObserver<V>::sendAudioStatusToPeer() {
  if (!statusAllowed()) return;
  CallManager* manager = call_.callManager();
  // Without a manager or call statistics the previous cpu value stays and is reported again.
  if (manager != nullptr && manager->getCallStat() != nullptr)
    cpu_ = manager->getCallStat()->endpoint().printProcessCpu;

  const uint32_t up = getLocalUpLinkLostRate();
  const uint32_t down = getLocalDownLinkLostRate();
  p_lastmile_ob<V> ob;
  ob.uid = call_.uid();
  ob.seq = audioSeq_++;
  ob.codec = static_cast<uint32_t>(codecNumber(currentTactics_.codec));
  ob.sentPackets = sentAudio_;
  ob.receivedPackets = receivedAudio_;
  ob.networkType = static_cast<uint32_t>(call_.networkType());
  ob.poorDevice = poorDevice_ ? 1 : 0;
  ob.network.PkLst = localAudio_.PkLst;
  ob.network.frameLst = localAudio_.frameLst;
  ob.network.rtt = localAudio_.rtt;
  ob.network.jitter = localAudio_.jitter;
  ob.network.frameCount = currentTactics_.frame_count;
  ob.network.frameInterleave = currentTactics_.frame_interleave;
  ob.network.maxLst = localAudio_.maxLst;
  // The receiving side stores these two values in its entry for this user, where they feed its
  // choice of audio row and its quality notifications.
  ob.network.downLoss = down;
  ob.network.upLoss = up;

  commons::packer p;
  // Packed here to get the length for the log; sendPayload packs the record again for sending.
  const int length = ob.pack(p);
  commons::log(commons::LOG_DEBUG,
               "[tactics] auido local uid(send) %u seq %u codec:%u rPkCount %u sPkCount %u "
               "netType %u poorDevice %u           PkLst %u frameLst %u rtt %u jitter %u FEC "
               "%u:%u maxLst %u uQos %u dQos %u pk_length:%u cpu:%u",
               ob.uid, ob.seq, ob.codec, ob.receivedPackets, ob.sentPackets, ob.networkType,
               ob.poorDevice, ob.network.PkLst, ob.network.frameLst, ob.network.rtt,
               ob.network.jitter, ob.network.frameCount, ob.network.frameInterleave,
               ob.network.maxLst, up, down, static_cast<unsigned>(length), cpu_);
  sendPayload(ob, repeatCount());

  // The reporter gets a fuller record with the figures of each audio peer. It carries the same uid
  // and sequence number as the status sent to the peers, so the two can be matched.
  if (kCommunication) {
    p_lastmile_audio_stat<V> stat;
    stat.uid = ob.uid;
    stat.seq = ob.seq;
    stat.downLoss = down;
    stat.upLoss = up;
    stat.send.codec = ob.codec;
    stat.send.frameCount = currentTactics_.frame_count;
    stat.send.frameInterleave = currentTactics_.frame_interleave;
    stat.send.sentPackets = sentAudio_;
    stat.send.networkType = ob.networkType;
    stat.send.poorDevice = ob.poorDevice;
    stat.send.cpu = cpu_;
    for (const auto& entry : audioPeers_) {
      p_network_audio_recv_stat<V> r;
      r.uid = entry.first;
      r.PkLst = entry.second.PkLst;
      r.frameLst = entry.second.frameLst;
      r.rtt = entry.second.rtt;
      r.jitter = entry.second.jitter;
      r.maxLst = entry.second.maxLst;
      stat.recv.push_back(r);
    }
    commons::packer sp;
    if (stat.pack(sp) >= 0) reportAudioEvent(std::string(sp.data(), sp.length()));
  }
}

template <Variant V>
void BasicNetObserver<V>::sendVideoStatusToPeer() {
  if (!statusAllowed()) return;
  CallParameterCollection& params = call_.parameters();
  // Refreshed here each time a video status is built. getLastMileTactics and
  // setDualAudioLinkTactics read it to tell audio-only calls from calls with video.
  sendingVideo_ = params.video.enabled.get() && !params.video.muteMe.get();

  const uint32_t up = getLocalUpLinkLostRate();
  const uint32_t down = getLocalDownLinkLostRate();
  p_lastmile_video_ob<V> ob;
  std::vector<p_network_video_recv_stat<V>> users;
  uint32_t qpSum = 0, decodedSum = 0, failedSum = 0, renderedSum = 0;
  for (const auto& entry : videoPeers_) {
    const VideoRecvStat& s = entry.second;
    p_network_video_recv_stat<V> r;
    r.uid = entry.first;
    r.lost3rd = s.lost3rd;
    r.lost4th = s.lost4th;
    r.rtt = s.rtt;
    // Multiplied in 64 bits because bytes times 8 can exceed 32 bits. The result is the kbit
    // received in the period: 125000 bytes give 1000.
    r.rate = static_cast<uint32_t>(static_cast<uint64_t>(s.bytesReceived) * 8 / 1000);
    r.qp = s.qp;
    r.height = s.height;
    r.width = s.width;
    r.streamType = s.streamType;
    // Taken as the distance between the first and the highest number, so gaps count as well; this
    // is what was expected, not what arrived.
    r.packets = s.highestSeq - s.firstSeq;
    r.frames = s.highestFrame - s.firstFrame;
    r.complete = s.getCompleteCount();
    r.decoded = s.decoded;
    r.decodeFailures = s.decodeFailures;
    r.rendered = s.rendered;
    commons::log(commons::LOG_DEBUG,
                 "[tactics] video local uid(recv):%u uQos:%u dQos:%u rtt:%u "
                 "lost(3rd/4thr):%u:%u resolution:%ux%u kbps:%u:%u pack/s:%u:%u             "
                 "fps:%u:%u complete:%u streamType:%u decSuc:%u decFail:%u render:%u",
                 r.uid, up, down, r.rtt, r.lost3rd, r.lost4th, r.height, r.width, s.bitrate,
                 r.rate, s.packetRate, r.packets, s.frameRate, r.frames, r.complete,
                 r.streamType, r.decoded, r.decodeFailures, r.rendered);
    // The record to the peers has one receive block for all users: losses and round trip take the
    // worst, rate, frames and packets are added up, and the picture size is that of the last user
    // visited.
    ob.recv.lost3rd = std::max(ob.recv.lost3rd, r.lost3rd);
    ob.recv.lost4th = std::max(ob.recv.lost4th, r.lost4th);
    ob.recv.rtt = std::max(ob.recv.rtt, r.rtt);
    ob.recv.rate += r.rate;
    ob.recv.frames += r.frames;
    ob.recv.packets += r.packets;
    ob.recv.height = r.height;
    ob.recv.width = r.width;
    qpSum += s.qp;
    decodedSum += s.decoded;
    failedSum += s.decodeFailures;
    renderedSum += s.rendered;
    users.push_back(r);
  }
  // The mean quantiser; the empty test keeps a call without video peers from dividing by zero.
  ob.recv.qp = users.empty() ? 0 : qpSum / static_cast<uint32_t>(users.size());

  ob.uid = call_.uid();
  ob.seq = videoSeq_++;
  ob.downLoss = down;
  ob.upLoss = up;
  ob.send.bwe = localVideo_.bwe;
  ob.send.loss = localVideo_.loss;
  ob.send.rtt = localVideo_.rtt;
  ob.send.bitrate = localVideo_.bitrate;
  ob.send.frameRate = localVideo_.frameRate;
  ob.send.packets = sendWindow_.lastSeq - sendWindow_.firstSeq;
  ob.send.qp = localVideo_.qp;
  ob.send.height = localVideo_.height;
  ob.send.width = localVideo_.width;

  const uint64_t now = commons::steady_ms();
  const unsigned long long sinceAudio = now - lastAudioRecvTs_;
  const unsigned long long sinceVideo = now - lastVideoRecvTs_;
  const uint32_t sentKbps = static_cast<uint32_t>(static_cast<uint64_t>(sendWindow_.bytesSent) * 8 / 1000);
  const uint32_t framesSent = sendWindow_.lastFrame - sendWindow_.firstFrame;
  if (kCommunication)
    commons::log(commons::LOG_DEBUG,
                 "[tactics] video local uid(send):%u seq:%u uQos:%u dQos:%u sendPk:%u rtt:%u "
                 "lost:%u bwe:%u fec:%u kbps:%u/%u fps:%u/%u           qp:%u decoded:%u "
                 "failed:%u render:%u resolution:%uX%u diff(a/v):%llu/%llu",
                 ob.uid, ob.seq, up, down, ob.send.packets, ob.send.rtt, ob.send.loss,
                 ob.send.bwe, localVideo_.fec, ob.send.bitrate, sentKbps, ob.send.frameRate,
                 framesSent, ob.send.qp, decodedSum, failedSum, renderedSum, ob.send.height,
                 ob.send.width, sinceAudio, sinceVideo);
  else
    commons::log(commons::LOG_DEBUG,
                 "[tactics] video local uid(send):%u seq:%u uQos:%u dQos:%u sendPk:%u rtt:%u "
                 "lost:%u bwe:%u kbps:%u/%u fps:%u/%u           qp:%u decoded:%u failed:%u "
                 "render:%u resolution:%uX%u diff(a/v):%llu/%llu",
                 ob.uid, ob.seq, up, down, ob.send.packets, ob.send.rtt, ob.send.loss,
                 ob.send.bwe, ob.send.bitrate, sentKbps, ob.send.frameRate, framesSent,
                 ob.send.qp, decodedSum, failedSum, renderedSum, ob.send.height,
                 ob.send.width, sinceAudio, sinceVideo);
  sendPayload(ob, repeatCount());

  if (kCommunication) {
    p_lastmile_video_stat<V> stat;
    stat.uid = ob.uid;
    stat.seq = ob.seq;
    stat.downLoss = ob.downLoss;
    stat.upLoss = ob.upLoss;
    stat.send = ob.send;
    // Moved rather than copied, which is fine here because this is the last use of the list.
    stat.recv = std::move(users);
    commons::packer sp;
    if (stat.pack(sp) >= 0) reportVideoEvent(std::string(sp.data(), sp.length()));
  }
}

template <Variant V>
void BasicNetObserver<V>::onTimer() {
  // Both status records read the figures of the period that ends, so they must be built before the
  // resets below.
  sendAudioStatusToPeer();
  sendVideoStatusToPeer();
  localVideo_ = LocalVideoStat();
  sendWindow_ = SendWindow();
  const uint64_t now = commons::steady_ms();
  // Entries stay and only their figures are reset, as onVideoStat needs to find them. Complete
  // frames are removed only now because sendVideoStatusToPeer has just counted them.
  for (auto& entry : videoPeers_) {
    entry.second.zeroScalars();
    entry.second.removeCompleteFrames();
    entry.second.removeOldFrames(now);
  }
  // The users remain in the table with default figures, so the losses a peer reported last until
  // the end of the period in which they came.
  for (auto& entry : audioPeers_) entry.second = LastMileStatus();
  sentAudio_ = 0;
  receivedAudio_ = 0;
  localAudio_ = LocalAudioStat();
}

// ------------------------------------------------------------ peer payloads

template <Variant V>
void BasicNetObserver<V>::onRecvNetObPayload(uint32_t sender, const std::string& payload) {
  // A frame is read only within its declared length and the bytes that
  // came; a record that does not fit fails the bounded reader and is
  // dropped whole.
  if (payload.size() < 2) {
    malformedPayload_.write("[tactics] lastmile packet of %u bytes dropped",
                            static_cast<unsigned>(payload.size()));
    return;
  }
  // The length is little-endian and counts its own two bytes: 0x34 0x12 means 4660. The casts to
  // uint8_t are needed because a signed char of 0x80 or above would spread its sign bit into the
  // upper byte.
  const uint16_t declared = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) |
                                                  (static_cast<uint8_t>(payload[1]) << 8));
  if (declared > payload.size()) {
    malformedPayload_.write("[tactics] lastmile packet length %u exceeded data length %u!",
                            static_cast<unsigned>(declared), static_cast<unsigned>(payload.size()));
    return;
  }
  // The reader is limited to the declared length, not to the size of the payload, so extra bytes
  // behind the record are ignored. It starts behind the length field.
  commons::unpacker u(payload.data(), declared, 2);
  const uint16_t service = u.pop_uint16();
  const uint16_t uri = u.pop_uint16();
  if (u.failed()) {
    malformedPayload_.write("[tactics] lastmile packet of %u bytes has no header",
                            static_cast<unsigned>(declared));
    return;
  }
  if (service != kNetObService) {
    commons::log(commons::LOG_DEBUG, "[tactics] lastmile packet server:%u type error!",
                 static_cast<unsigned>(service));
    return;
  }
  // Other record types of this service are passed over without a log line.
  if (uri != kUriLastmileOb && uri != kUriLastmileVideoOb) return;
  // Goes back to the start of the header, because unmarshall reads the record from there,
  // including the service and type just looked at.
  u.set_position(2);

  if (uri == kUriLastmileOb) {
    p_lastmile_ob<V> ob;
    ob.unmarshall(u);
    if (u.failed()) {
      malformedPayload_.write(
          "[tactics] lastmile audio status of %u bytes is shorter than its record",
          static_cast<unsigned>(declared));
      return;
    }
    // Checked before the record is used, so a record about another user leaves no trace in the
    // peer table.
    if (!fromItsUser(ob.uid, sender)) return;
    ++acceptedPayloads_;
    // Broadcasting counts and logs the record without acting on it.
    if (kCommunication) onAudioStratelyData(ob);
    if (commons::log_enabled(commons::LOG_DEBUG))
      commons::log(commons::LOG_DEBUG,
                   "[tactics] audio peer uid %u seq %u codec:%u rPkCount %u sPkCount %u netType "
                   "%u poorDevice %u             PkLst %u frameLst %u rtt %u jitter %u FEC %u:%u "
                   "maxLst %u uQos %u dQos %u",
                   ob.uid, ob.seq, ob.codec, ob.receivedPackets, ob.sentPackets, ob.networkType,
                   ob.poorDevice, ob.network.PkLst, ob.network.frameLst, ob.network.rtt,
                   ob.network.jitter, ob.network.frameCount, ob.network.frameInterleave,
                   ob.network.maxLst, ob.network.upLoss, ob.network.downLoss);
    return;
  }

  // Video records are counted and logged in both variants; none of their figures are stored.
  p_lastmile_video_ob<V> ob;
  ob.unmarshall(u);
  if (u.failed()) {
    malformedPayload_.write("[tactics] lastmile video status of %u bytes is shorter than its record",
                            static_cast<unsigned>(declared));
    return;
  }
  if (!fromItsUser(ob.uid, sender)) return;
  ++acceptedPayloads_;
  commons::log(commons::LOG_DEBUG,
               "[tactics] video peer uid(send):%u seq:%u uQos:%u dQos:%u sendPk:%u rtt:%u "
               "lost:%u bwe:%u kbps:%u fps:%u qp:%u resolution:%uX%u",
               ob.uid, ob.seq, ob.upLoss, ob.downLoss, ob.send.packets, ob.send.rtt,
               ob.send.loss, ob.send.bwe, ob.send.bitrate, ob.send.frameRate, ob.send.qp,
               ob.send.height, ob.send.width);
  commons::log(commons::LOG_DEBUG,
               "[tactics] video peer uid(recv):%u seq:%u uQos:%u dQos:%u rtt:%u lost3rd:%u "
               "lost4th:%u kbps:%u pack/s:%u fps:%u qp:%u resolution:%uX%u",
               ob.uid, ob.seq, ob.upLoss, ob.downLoss, ob.recv.rtt, ob.recv.lost3rd,
               ob.recv.lost4th, ob.recv.rate, ob.recv.packets, ob.recv.frames, ob.recv.qp,
               ob.recv.height, ob.recv.width);
}

template <Variant V>
bool BasicNetObserver<V>::fromItsUser(uint32_t named, uint32_t sender) {
  // A member speaks for itself only: a record naming someone else would set
  // that user's link figures (and, naming new users, grow the table).
  if (named == sender) return true;
  ++foreignRecords_;
  foreignRecord_.write("[tactics] status record of uid %u from uid %u dropped", named, sender);
  return false;
}

// The member functions are defined in this source file, so both variants have to be instantiated
// here for other files to link against them. A further variant would need its own line.
template class BasicNetObserver<Variant::kCommunication>;
template class BasicNetObserver<Variant::kBroadcasting>;

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
