// Stand-ins for what the call manager drives: the media edge link
// controller, the peer-to-peer path, the media adapter's filters, the
// network observer and the application's packet observer. Each records what
// it was handed so a test can compare it with what should have left, and
// answers as the test sets it up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/call/i_net_observer.h"
#include "engine/rtc/api/i_packet_observer.h"
#include "engine/rtc/call/call_manager_links.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace fakes {

// The fakes take traffic at the points where it is handed on and keep it in public containers, in
// order of arrival within each kind. Server-bound packets land in the link controller, while the
// peer-to-peer path keeps just the kind of each send and answers from one field. The media adapter
// stores what its filters receive, and the packet observer may swap a payload before it answers
// whether to keep the packet. State such as joined, round-trip time or link count is not derived
// from the calls; the test sets it.
class RecordingLinkController : public rtc::CallLinkController {
 public:
  bool joined() const override { return joinedFlag; }
  uint16_t getRtt() const override { return rtt; }
  int getActiveLinkCount() const override { return activeLinks; }
  void setMaxLinkCount(int count) override { maxLinkCounts.push_back(count); }
  // The id is noted and activeLinks stays as it was, so a test that expects the count to drop
  // lowers it itself.
  int shutdownLink(int linkId) override {
    shutdownLinks.push_back(linkId);
    return 0;
  }

  // A copy is stored because the packet comes by non-const reference and the caller can go on
  // changing it after the call.
  void sendAudioPacket(rtc::audio_packet_t& packet) override { audio.push_back(packet); }
  void sendVideoPacket(rtc::video_packet_t& packet) override { video.push_back(packet); }
  void sendVideoRexferReq4(uint32_t uid, uint32_t, int count, const uint16_t* seqs,
                           uint8_t) override {
    // The sequence numbers arrive as a bare array, so they are copied during the call: count 3
    // over 7, 8, 9 stores {7, 8, 9}, and count 0 stores an empty list. The two unnamed arguments
    // are not kept.
    videoRexfers.emplace_back(uid, std::vector<uint16_t>(seqs, seqs + count));
  }
  void sendStreamMessage(rtc::data_stream_packet_t& packet) override {
    streamMessages.push_back(packet);
  }
  void sendStreamMessageNak(rtc::protocol::PStreamMessageNak&) override { ++naks; }
  void sendStreamMessageSync(rtc::data_stream_sync_packet_t& packet) override {
    syncs.push_back(packet);
  }
  void sendBroadcastPacket(rtc::broadcast_packet_t& packet) override {
    broadcasts.push_back(packet);
  }
  void sendBroadcastPacket_compat(const std::string& frame) override {
    compatBroadcasts.push_back(frame);
  }
  void sendUserReport(const commons::packet& report) override {
    std::string frame;
    // Packed during the call, so the entry holds the framed bytes and no longer depends on the
    // report object.
    rtc::protocol::packInnerFrame(report, frame);
    userReports.push_back(frame);
  }
  void sendVideoRtcpPacket(const std::string& rtcp) override { rtcpToServer.push_back(rtcp); }
  void sendClientRoleChangeReq() override { ++roleChangeRequests; }

  // Broadcasts sent in the current format whose payload has this key.
  size_t broadcastCount(uint32_t key) const {
    size_t n = 0;
    for (const auto& b : broadcasts) {
      uint32_t k = 0;
      // The result is tested before the key, so a payload whose key cannot be read is skipped and
      // does not count as key 0 through the initial value of k. Readable keys 5, 9, 5 give
      // broadcastCount(5) == 2.
      if (rtc::protocol::broadcast::readPayloadKey(b.payload, k) == 0 && k == key) ++n;
    }
    return n;
  }
  size_t compatCount(uint32_t key) const {
    size_t n = 0;
    for (const auto& frame : compatBroadcasts) {
      uint32_t k = 0;
      // Here the recorded frame string itself goes to the key reader, where the current format
      // passes the payload member of the packet.
      if (rtc::protocol::broadcast::readPayloadKey(frame, k) == 0 && k == key) ++n;
    }
    return n;
  }

  bool joinedFlag = false;
  uint16_t rtt = 0;
  int activeLinks = 0;
  std::vector<int> maxLinkCounts;
  std::vector<int> shutdownLinks;
  std::vector<rtc::audio_packet_t> audio;
  std::vector<rtc::video_packet_t> video;
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> videoRexfers;
  std::vector<rtc::data_stream_packet_t> streamMessages;
  int naks = 0;
  std::vector<rtc::data_stream_sync_packet_t> syncs;
  std::vector<rtc::broadcast_packet_t> broadcasts;
  std::vector<std::string> compatBroadcasts;
  std::vector<std::string> userReports;
  std::vector<std::string> rtcpToServer;
  int roleChangeRequests = 0;
};

// Each send answers `accept` (0 takes the packet) and is recorded.
class RecordingP2PPath : public rtc::CallP2PPath {
 public:
  int sendAudioPacket(rtc::audio_packet_t&) override { return record("audio"); }
  int sendVideoPacket(rtc::video_packet_t&) override { return record("video"); }
  int sendBroadcastPacket(rtc::broadcast_packet_t&) override { return record("broadcast"); }
  int sendStreamMessage(rtc::data_stream_packet_t&) override { return record("stream"); }
  int sendStreamMessageSync(rtc::data_stream_sync_packet_t&) override { return record("sync"); }
  int sendStreamMessageNak(rtc::protocol::PStreamMessageNak&) override { return record("nak"); }
  bool isChannelGood() const override { return good; }
  uint16_t getRtt() const override { return rtt; }
  uint32_t getP2PSentDataSize() const override { return sentBytes; }
  uint16_t getP2PPeerDelay() const override { return peerDelay; }

  // Refuses by default, so a test that wants packets to go peer to peer sets this to 0. The field
  // good is separate and does not influence the answer.
  int accept = -1;
  bool good = false;
  uint16_t rtt = 0;
  uint32_t sentBytes = 0;
  uint16_t peerDelay = 0;
  std::vector<std::string> offered;

 private:
  int record(const char* kind) {
    // Noted before the answer, so offered lists refused sends too: it shows what was tried and in
    // which order, not what was taken. An audio send followed by a nak leaves {"audio", "nak"}.
    offered.push_back(kind);
    return accept;
  }
};

// The media adapter's call-session face: records what reaches its receive
// filters and its options.
class RecordingMediaAdapter : public rtc::MediaEngine, public rtc::VideoPacketFilter {
 public:
  int onFilterAudioPacket(rtc::audio_packet_t& packet) override {
    audio.push_back(packet);
    return 0;
  }
  int onFilterVideoPacket(rtc::video_packet_t& packet) override {
    video.push_back(packet);
    return 0;
  }
  // The adapter is its own filter, so packets given to the returned pointer end up in video. The
  // pointer is valid as long as the adapter is.
  rtc::VideoPacketFilter* videoPacketFilter() override { return this; }
  int onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool flag) override {
    rtcp_.push_back({uid, rtcp, flag});
    return 0;
  }
  // This and the next two calls answer success and leave no trace, so a test cannot check them
  // here.
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t, int) override { return 0; }
  int setActualSendBitrate(int, int) override { return 0; }
  int setAudioNetOptions(const rtc::AudioNetOptions& options) override {
    // A null codec name becomes an empty string, since std::string cannot be built from null.
    // audioCodecs and audioOptions grow together, so the same index in both belongs to the same
    // call.
    audioCodecs.push_back(options.codecName ? options.codecName : "");
    AudioOptions kept;
    kept.codec = audioCodecs.back();
    kept.dtxMode = options.dtxMode;
    kept.framesPerPacket = options.framesPerPacket;
    kept.interleavesPerPacket = options.interleavesPerPacket;
    kept.minPlayoutDelay = options.minPlayoutDelay;
    kept.maxPlayoutDelay = options.maxPlayoutDelay;
    audioOptions.push_back(kept);
    // Returned after the options are stored, so a call that the test makes fail is still recorded.
    return audioResult;
  }
  int setVideoNetOptions(const rtc::VideoNetOptions& options) override {
    videoOptions.push_back(options);
    return 0;
  }

  // onRecvVideoRtcpPacket fills this by position, so the fields must stay in the order uid, bytes,
  // flag.
  struct Rtcp {
    uint32_t uid;
    std::string bytes;
    bool flag;
  };
  std::vector<rtc::audio_packet_t> audio;
  std::vector<rtc::video_packet_t> video;
  std::vector<Rtcp> rtcp_;
  // The audio options as handed over (the codec name copied).
  struct AudioOptions {
    std::string codec;
    int32_t dtxMode;
    int32_t framesPerPacket;
    int32_t interleavesPerPacket;
    int32_t minPlayoutDelay;
    int32_t maxPlayoutDelay;
  };
  std::vector<std::string> audioCodecs;
  std::vector<AudioOptions> audioOptions;
  int audioResult = 0;  // what setAudioNetOptions answers
  std::vector<rtc::VideoNetOptions> videoOptions;
};

class RecordingNetObserver : public rtc::netob::INetObserver {
 public:
  // released: set when the holder releases the observer (the object itself
  // belongs to the test).
  explicit RecordingNetObserver(bool* released = nullptr) : released_(released) {}
  ~RecordingNetObserver() override = default;

  int onFilterAudioPacket(rtc::audio_packet_t&) override {
    ++audioPackets;
    return 0;
  }
  int onFilterVideoPacket(rtc::video_packet_t&) override {
    ++videoPackets;
    return 0;
  }
  void release() override {
    // The flag is optional and is never set back to false here. Nothing is destroyed, so the
    // counters can still be read after the release.
    if (released_) *released_ = true;
  }
  void onRecvPeerState(uint32_t uid, const rtc::netob::PeerState& state) override {
    // Of the whole peer state, the network type alone is kept beside the uid.
    peerStates.emplace_back(uid, state.networkType);
  }
  void onRecvNetObPayload(uint32_t uid, const std::string& payload) override {
    payloads.emplace_back(uid, payload);
  }
  void onCallStat() override { ++callStats; }

  int audioPackets = 0;
  int videoPackets = 0;
  int callStats = 0;
  std::vector<std::pair<uint32_t, uint32_t>> peerStates;
  std::vector<std::pair<uint32_t, std::string>> payloads;

 private:
  bool* released_;
};

// The application's packet observer: records each payload it sees and
// answers with `keep`, optionally handing back `replacement` instead.
class RecordingPacketObserver : public rtc::IPacketObserver {
 public:
  bool onOutgoingAudioPacket(rtc::PacketBuffer& p) override { return see("out-audio", p); }
  bool onOutgoingVideoPacket(rtc::PacketBuffer& p) override { return see("out-video", p); }
  bool onIncomingAudioPacket(rtc::PacketBuffer& p) override { return see("in-audio", p); }
  bool onIncomingVideoPacket(rtc::PacketBuffer& p) override { return see("in-video", p); }

  // One answer for all four slots; a test that wants different answers per direction changes it
  // between calls.
  bool keep = true;
  bool replace = false;
  std::string replacement;
  std::vector<std::pair<std::string, std::string>> seen;  // (slot, payload)

 private:
  bool see(const char* slot, rtc::PacketBuffer& p) {
    // The payload is copied before any replacement, so seen holds what the observer was given.
    // With payload "abc" and replacement "xy", seen gets "abc" and the packet goes on with size 2.
    seen.emplace_back(slot, std::string(reinterpret_cast<const char*>(p.buffer), p.size));
    if (replace) {
      // The packet now points into replacement itself, so that string must stay alive and
      // unchanged until the packet has been used. The swap also happens when keep is false.
      p.buffer = reinterpret_cast<const unsigned char*>(replacement.data());
      p.size = static_cast<unsigned int>(replacement.size());
    }
    return keep;
  }
};

}  // namespace fakes
}  // namespace kovra
