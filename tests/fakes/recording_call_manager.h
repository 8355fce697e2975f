// A call manager for tests: records what the links and the link controller
// hand it, and offers packet caches and call statistics that a test can put
// in place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace fakes {

// Keeps copies of what the code under test passes in, in public vectors and counters that the test
// reads directly. Different kinds of event go to different lists, so the order inside one list is
// the order of arrival, while the order between two lists is lost. In the other direction, the
// getters hand out pointers and a link count that the test has set beforehand. There is no lock,
// so calls and reads must not overlap on different threads.
class RecordingCallManager : public rtc::CallManager {
 public:
  // Stream 3, sequence 7 and the message "hi" are kept as "3:7:hi". The message comes last, so
  // colons inside it do not blur the first two fields.
  int sendStreamMessage(uint16_t streamId, uint32_t seq, const std::string& message) override {
    sentStreamMessages.push_back(std::to_string(streamId) + ":" + std::to_string(seq) + ":" +
                                 message);
    return 0;
  }
  rtc::CallReporter* callReporter() override { return reporter; }

  // The packet is copied into the list, so the caller may reuse or change its own object
  // afterwards.
  void onRecvAudioPacket(rtc::audio_packet_t& packet) override { audio.push_back(packet); }
  void onRecvVideoPacket(rtc::video_packet_t& packet) override { video.push_back(packet); }
  void onRecvStreamMessagePacket(rtc::data_stream_packet_t& packet) override {
    streamMessages.push_back(packet);
  }
  void onRecvStreamMessageRexferredPacket(rtc::data_stream_rexferred_packet_t& packet) override {
    rexferredStreamMessages.push_back(packet);
  }
  void onRecvBroadcastPacket(rtc::rtc_packet_t& packet, bool fromP2p) override {
    broadcasts.emplace_back(packet, fromP2p);
  }
  void onRecvBroadcastPacket3(rtc::broadcast_packet_t& packet) override {
    broadcasts3.push_back(packet);
  }
  // The braces fill Rtcp by position, so its members must stay in the order uid, bytes, fromZel.
  void onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool fromZel) override {
    rtcp_.push_back({uid, rtcp, fromZel});
  }
  void onJoinChannelSuccess(int linkId) override { joinedLinks.push_back(linkId); }
  // Repeated reports of one status are kept as separate entries, so a test can tell one change
  // from two.
  void onLinkStatusChanged(int linkId, int status) override {
    linkStatus.emplace_back(linkId, status);
  }
  void refreshRtt() override { ++rttRefreshes; }
  rtc::CallStat* getCallStat() override { return callStat; }
  rtc::AudioPacketCache* audioPacketCache() override { return audioCache; }
  rtc::VideoPacketCache* videoPacketCache() override { return videoCache; }
  rtc::DataStreamPacketCache* dataStreamPacketCache() override { return dataStreamCache; }

  // The command itself is not kept; a test can see how often a join was asked for but not with
  // what.
  int joinChannel(const rtc::protocol::CmdJoinChannel&) override {
    ++joins;
    return 0;
  }
  int leaveChannel(const rtc::protocol::CmdLeaveChannel&) override {
    ++leaves;
    return 0;
  }
  // The echo test calls succeed and leave no trace.
  int startEchoTest() override { return 0; }
  int stopEchoTest() override { return 0; }
  int sendClientRoleChangeReq() override {
    ++roleChangeRequests;
    return 0;
  }
  void onJoinFailed(int code) override { joinFailures.push_back(code); }
  void onSendAudioPacket(rtc::audio_packet_t& packet) override { sentAudio.push_back(packet); }
  void onSendVideoPacket(rtc::video_packet_t& packet) override { sentVideo.push_back(packet); }
  void onSendVideoRtcpPacket(const std::string& rtcp, bool toServer) override {
    sentRtcp.emplace_back(rtcp, toServer);
  }
  rtc::AudioPacketFilter* outerAudioFilter() override { return outerAudio; }
  rtc::VideoPacketFilter* outerVideoFilter() override { return outerVideo; }
  // Keeps the user and the count; the other arguments, the pointed-to array among them, are
  // dropped.
  void sendVideoRexferRequest4(uint32_t uid, uint32_t, int count, const uint16_t*,
                               uint8_t) override {
    videoRexferRequests.emplace_back(uid, count);
  }
  int sendStreamMessageNak(rtc::protocol::PStreamMessageNak&) override {
    ++streamNaks;
    return 0;
  }
  // The payload arrives as a mutable reference but is left unchanged.
  int sendNetObMessage(std::string& payload) override {
    netObMessages.push_back(payload);
    return 0;
  }
  int setMaxZelLinkCount(int count) override {
    maxZelLinkCounts.push_back(count);
    return 0;
  }
  int shutdownZelLink(int linkId) override {
    shutZelLinks.push_back(linkId);
    return 0;
  }
  std::vector<int> maxZelLinkCounts;
  std::vector<int> shutZelLinks;
  // Answers the number the test stored; joinedLinks and shutZelLinks have no effect on it.
  int getActiveLinkCount() override { return activeLinks; }

  struct Rtcp {
    uint32_t uid;
    std::string bytes;
    bool fromZel;
  };

  std::vector<std::string> sentStreamMessages;
  std::vector<rtc::audio_packet_t> audio;
  std::vector<rtc::video_packet_t> video;
  std::vector<rtc::data_stream_packet_t> streamMessages;
  std::vector<rtc::data_stream_rexferred_packet_t> rexferredStreamMessages;
  std::vector<std::pair<rtc::rtc_packet_t, bool>> broadcasts;
  std::vector<rtc::broadcast_packet_t> broadcasts3;
  // The trailing underscore matters: the parameter of onRecvVideoRtcpPacket is called rtcp and
  // would hide a member of that name.
  std::vector<Rtcp> rtcp_;
  std::vector<int> joinedLinks;
  std::vector<std::pair<int, int>> linkStatus;
  int rttRefreshes = 0;
  int joins = 0;
  int leaves = 0;
  int roleChangeRequests = 0;
  int streamNaks = 0;
  int activeLinks = 0;
  std::vector<rtc::audio_packet_t> sentAudio;
  std::vector<rtc::video_packet_t> sentVideo;
  std::vector<std::pair<std::string, bool>> sentRtcp;
  std::vector<std::pair<uint32_t, int>> videoRexferRequests;
  std::vector<std::string> netObMessages;
  std::vector<int> joinFailures;
  // Null until a test sets them, and handed out as they are. The fake does not delete them, so the
  // test keeps the objects alive while they are in use.
  rtc::AudioPacketFilter* outerAudio = nullptr;
  rtc::VideoPacketFilter* outerVideo = nullptr;

  rtc::CallReporter* reporter = nullptr;
  rtc::CallStat* callStat = nullptr;
  rtc::AudioPacketCache* audioCache = nullptr;
  rtc::VideoPacketCache* videoCache = nullptr;
  rtc::DataStreamPacketCache* dataStreamCache = nullptr;
};

}  // namespace fakes
}  // namespace kovra
