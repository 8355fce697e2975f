// Media events and statistics: the media engine's errors, warnings and device
// changes, first-frame and size events, the video statistics tables, the
// audio receive statistics, speaker volumes, the network-jitter text, the
// queue figures and the SEI block, each reaching the call on the engine
// thread.
#include "engine/rtc/media/media_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/sigslot.h"
#include "engine/rtc/peers/peer.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"

namespace kovra {
namespace rtc {
namespace {

using media::IVideoListener;
using testing_support::Calls;
using testing_support::ChatEngineBench;

// Wall-clock milliseconds, used to bracket a receive time that the adapter takes from the clock
// during a call.
uint64_t wallNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Writes field i of a record read by position.
template <class Record>
void setField(Record& record, int i, int32_t value) {
  // Field i sits at byte 4 * i, so field 5 is bytes 20 to 23. This holds while the records consist
  // of 4-byte fields without gaps. Copying bytes lets one helper fill signed and unsigned fields
  // alike.
  std::memcpy(reinterpret_cast<char*>(&record) + 4 * i, &value, 4);
}

// Local fields 100 + i, with counts chosen so that rates come out whole.
IVideoListener::LocalVideoStat localStat(int32_t interval) {
  IVideoListener::LocalVideoStat s;
  // Numbering the fields by position lets a test tell from a value which field it came from: 107
  // can only be field 7. The named counts are written afterwards, because this loop overwrites
  // every field.
  for (int i = 0; i < IVideoListener::LocalVideoStat::kFieldCount; ++i) setField(s, i, 100 + i);
  // A rate comes out as (count + 1) * 1000 / interval. At 2000 ms, 29 frames give 15, 399 packets
  // 200, 19 low frames 10 and 99 low packets 50; the 50000 low bytes give 50000 * 8 / 2000 = 200
  // kbit/s.
  s.sentBytes = 250000;
  s.sentFrames = 29;
  s.sentPackets = 399;
  s.lowSentBytes = 50000;
  s.lowSentFrames = 19;
  s.lowSentPackets = 99;
  s.periodMs = interval;
  return s;
}

// Remote fields 200 + i, likewise.
IVideoListener::RemoteVideoStat remoteStat(uint32_t uid, int32_t interval) {
  IVideoListener::RemoteVideoStat s;
  for (int i = 0; i < IVideoListener::RemoteVideoStat::kFieldCount; ++i) setField(s, i, 200 + i);
  // Has to follow the loop, which would otherwise leave 200 or more in the uid too.
  s.uid = uid;
  s.periodMs = interval;
  // At 1000 ms these bytes make 1000 kbit/s, and 14 frames make (14 + 1) * 1000 / 1000 = 15 per
  // second.
  s.receivedBytes = 125000;
  s.renderedFrames = 14;
  s.receivedPackets = 99;
  s.streamType = 1;
  s.decodedFrames = 29;
  s.framesToDecoder = 9;
  // Wider than one byte on purpose: the trace record keeps the low eight bits, 0xFF.
  s.decoderFlag = 0x1FF;
  return s;
}

// ------------------------------------------------------------ conversions

TEST(MediaStatsConversion, LocalVideoTable) {
  protocol::PLocalVideoStat p;
  che::toLocalVideoStat(localStat(2000), p);
  EXPECT_EQ(p.f1, 100);
  EXPECT_EQ(p.f2, 101);
  EXPECT_EQ(p.f3, 102u);
  EXPECT_EQ(p.sentBitrate, 1000);  // 250000 bytes * 8 / 2000 ms
  EXPECT_EQ(p.sentFrameRate, 15);  // (29 * 1000 + 1000) / 2000
  EXPECT_EQ(p.f6, 105u);
  EXPECT_EQ(p.f7, 200);
  // The two fields expected to be 200 have different sources: one is the packet rate from 399
  // packets, the other the bitrate from 50000 bytes.
  EXPECT_EQ(p.f8, 107);
  EXPECT_EQ(p.f9, 108);
  EXPECT_EQ(p.f10, 109u);
  EXPECT_EQ(p.f11, 200);
  EXPECT_EQ(p.f12, 10);
  EXPECT_EQ(p.f13, 112u);
  EXPECT_EQ(p.f14, 50);
  EXPECT_EQ(p.f15, 114u);
  EXPECT_EQ(p.f16, 115u);
  EXPECT_EQ(p.f17, 116u);
  EXPECT_EQ(p.f18, 128u);
  EXPECT_EQ(p.f19, 129u);
  EXPECT_EQ(p.f20, 130u);
  EXPECT_EQ(p.interval, 2000);
  // These seven fields are copied in order and unscaled, and they also open the trace record's
  // figures below.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p.f22to28[i], 120 + i);
  EXPECT_EQ(p.f29, 117);
  EXPECT_EQ(p.f30, 131);
  EXPECT_EQ(p.f31, 132);

  const che::LocalVideoStats t = che::toLocalVideoStats(localStat(2000));
  // The trace record holds raw counts in 16 bits, not rates. 50000 still fits, while 250000 wraps
  // to 250000 - 3 * 65536 = 53392; the cast spells out that the low 16 bits are what is kept.
  const uint16_t expected[14] = {120, 121, 122, 123, 124, 125, 126,
                                 117, 50000, 19, 99, static_cast<uint16_t>(250000), 29, 399};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(t.figures[i], expected[i]) << "figure " << i + 1;
  EXPECT_EQ(t.duration, 2000);
}

TEST(MediaStatsConversion, RemoteVideoTable) {
  protocol::PRemoteVideoStat p;
  che::toRemoteVideoStat(remoteStat(42, 1000), p);
  EXPECT_EQ(p.uid, 42u);
  EXPECT_EQ(p.delay, 201u);
  EXPECT_EQ(p.receivedBitrate, 1000);
  EXPECT_EQ(p.receivedFrameRate, 15);
  EXPECT_EQ(p.f5, 100);
  EXPECT_EQ(p.width, 205);
  EXPECT_EQ(p.height, 206);
  EXPECT_EQ(p.f8, 207u);
  EXPECT_EQ(p.receivedBytes, 125000u);
  EXPECT_EQ(p.flags, 1u);
  EXPECT_EQ(p.f11, 208u);
  EXPECT_EQ(p.f12, 209u);
  EXPECT_EQ(p.f13, 216u);
  // The conversion leaves the stream type at 0, since it depends on the peer; the adapter fills it
  // in later from the peer table.
  EXPECT_EQ(p.rxStreamType, 0);
  EXPECT_EQ(p.interval, 1000u);
  // The first six are the raw figures that the trace record carries too. The 10 and the 30 are
  // rates, from 9 and 29 frames over one second.
  const uint16_t rest[11] = {99, 208, 29, 212, 14, 213, 10, 30, 215, 220, 221};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p.f16to26[i], rest[i]) << "field " << i + 16;

  const che::RemoteVideoStats t = che::toRemoteVideoStats(remoteStat(42, 1000));
  EXPECT_EQ(t.figures, (std::array<uint16_t, 6>{99, 208, 29, 212, 14, 213}));
  EXPECT_EQ(t.lastFlag, 0xFF);
  // A single record leaves the duration at 0 although its period is 1000; it is set when a whole
  // list is collected.
  EXPECT_EQ(t.duration, 0);
}

TEST(MediaStatsConversion, AnIntervalOfZeroGivesNoRatesButKeepsTheCounts) {
  protocol::PLocalVideoStat p;
  che::toLocalVideoStat(localStat(0), p);
  // Each rate divides by the interval, so an interval of 0 must give 0 instead of a division by
  // zero. Counts that are copied as they are, such as f10, do not depend on it.
  EXPECT_EQ(p.sentBitrate, 0);
  EXPECT_EQ(p.sentFrameRate, 0);
  EXPECT_EQ(p.f7, 0);
  EXPECT_EQ(p.f11, 0);
  EXPECT_EQ(p.f12, 0);
  EXPECT_EQ(p.f14, 0);
  EXPECT_EQ(p.f10, 109u);
  EXPECT_EQ(p.interval, 0);
  protocol::PRemoteVideoStat r;
  che::toRemoteVideoStat(remoteStat(5, 0), r);
  EXPECT_EQ(r.receivedBitrate, 0);
  EXPECT_EQ(r.receivedFrameRate, 0);
  EXPECT_EQ(r.receivedBytes, 125000u);
  EXPECT_EQ(r.f16to26[6], 0);
  // A negative interval is treated like zero.
  EXPECT_EQ(che::videoRate(5, -1), 0);
  EXPECT_EQ(che::videoKbps(5, 0), 0);
}

TEST(MediaStatsConversion, RemoteUsersWithUidZeroAreLeftOut) {
  // The record with uid 0 has the longest period of the three, so it would show in the trace
  // duration if it were counted.
  const IVideoListener::RemoteVideoStat list[] = {remoteStat(42, 1000), remoteStat(0, 5000),
                                                  remoteStat(43, 1500)};
  std::vector<protocol::PRemoteVideoStat> out;
  che::RemoteVideoStats trace;
  che::collectRemoteVideoStats(list, 3, out, trace);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].uid, 42u);
  EXPECT_EQ(out[1].uid, 43u);
  // Sums over the two kept records: 2 * 99 = 198, 2 * 208 = 416, 2 * 29 = 58 and so on. The
  // skipped record would have made the first one 297.
  EXPECT_EQ(trace.figures, (std::array<uint16_t, 6>{198, 416, 58, 424, 28, 426}));
  // Neither 5000, the skipped record's period, nor 2500, the sum of the kept ones: periods are not
  // added up as the figures are.
  EXPECT_EQ(trace.duration, 1500);
  // A null list, whatever its count, and a count of 0 add nothing, and neither clears what was
  // collected before.
  che::collectRemoteVideoStats(nullptr, 3, out, trace);
  che::collectRemoteVideoStats(list, 0, out, trace);
  EXPECT_EQ(out.size(), 2u);
}

TEST(MediaStatsConversion, NetworkJitterText) {
  // The uid is above the largest signed 32-bit value, 2147483647, so it would print as negative if
  // it were formatted as signed; the jitter values do keep their sign.
  EXPECT_EQ(che::networkJitterText(30, -60, 4000000000u, true),
            "{\"audioJitter\":30, \"videoJitter\":-60, \"uid\":4000000000, "
            "\"videoReceived\":true}");
}

// ------------------------------------------------------------ through the adapter

class CallSignalReceiver : public sigslot::has_slots<> {
 public:
  // The slots store copies, because the arguments are references that need not outlive the emit.
  void onVideoStat(const protocol::PVideoStats& stats) { videoStats.push_back(stats); }
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& extra) {
    audioReports.push_back(report);
    audioExtras.push_back(extra);
  }
  void onFirstFrame(bool local, uint32_t uid, int32_t width, int32_t height, int32_t elapsed) {
    firstFrames.push_back({local, uid, width, height, elapsed});
  }
  void onDecoded(uint32_t uid, int32_t width, int32_t height, int32_t elapsed) {
    // The decoded signal has no local flag, so false is filled in to share the Frame record with
    // the first-frame list.
    decoded.push_back({false, uid, width, height, elapsed});
  }

  struct Frame {
    bool local;
    uint32_t uid;
    int32_t width;
    int32_t height;
    int32_t elapsed;
  };
  std::vector<protocol::PVideoStats> videoStats;
  std::vector<protocol::PAudioReport_v4> audioReports;
  std::vector<signal::AudioReportData2> audioExtras;
  std::vector<Frame> firstFrames;
  std::vector<Frame> decoded;
};

// Puts a receiver on the call's signals next to the bench's own records, so a test can tell what
// was emitted as a signal from what reached the application's handler.
class MediaEventsTest : public ChatEngineBench {
 protected:
  void SetUp() override {
    // The receiver is connected before the adapter is made and attached, so nothing emitted from
    // then on is missed.
    CallContext::SignalCollection& s = call->signals();
    s.videoStat.connect(&receiver, &CallSignalReceiver::onVideoStat);
    s.audioStat.connect(&receiver, &CallSignalReceiver::onAudioStat);
    s.firstVideoFrame.connect(&receiver, &CallSignalReceiver::onFirstFrame);
    s.remoteFirstVideoFrameDecoded.connect(&receiver, &CallSignalReceiver::onDecoded);
    call->parameters().video.enabled.set(true);
    makeAdapter();
    attachCall();
    // delivered() hands over the recorded handler calls and empties the record; this call throws
    // away what the set-up caused, so each test starts from an empty list.
    delivered();
  }

  CallSignalReceiver receiver;
};

TEST_F(MediaEventsTest, ErrorsFromTheMediaEngineBecomeErrorsOrWarnings) {
  // warning picks the entry point, line is what the application sees. The two need not agree:
  // 1019, 1014 and 701 come in as errors and go out as warnings, while 1003 and 1500 stay errors.
  struct Case {
    bool warning;
    int code;
    std::string line;
  } cases[] = {
      {false, 1019, "onWarning(1019,null)"}, {false, 1014, "onWarning(1014,null)"},
      {false, 701, "onWarning(701,null)"},   {false, 1003, "onError(1003,null)"},
      {false, 1500, "onError(1500,null)"},   {true, 5, "onWarning(5,null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.warning)
      adapter->OnChatEngineWarning(c.code);
    else
      adapter->OnChatEngineError(c.code);
    EXPECT_TRUE(delivered().empty());  // queued for the engine thread
    drain();
    EXPECT_EQ(delivered(), (Calls{c.line}));
  }
  // A status change gives the application nothing; the one line expected below belongs to the
  // event.
  adapter->OnChatEngineStatus(0x01000002);
  adapter->OnChatEngineEvent(12);
  drain();
  EXPECT_EQ(delivered(), (Calls{"onMediaEngineEvent(12)"}));
}

TEST_F(MediaEventsTest, DeviceChangesReachTheApplicationAndTheReporter) {
  // A change without a device id, null or empty, is dropped: neither the handler nor the reporter
  // hears of it.
  adapter->OnAudioDeviceStateChange(nullptr, 1, 2);
  adapter->OnAudioDeviceStateChange("", 1, 2);
  adapter->OnVideoDeviceStateChange("", 1, 2);
  drain();
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(reporter.deviceReports.empty());

  // The changes come from a second thread to show that the adapter moves the work: after the join
  // nothing has been reported until drain() runs the queue.
  std::thread media([&] {
    adapter->OnAudioDeviceStateChange("mic", 1, 2);
    adapter->OnVideoDeviceStateChange("cam", 3, 1);
  });
  media.join();
  EXPECT_TRUE(reporter.deviceReports.empty());  // reported on the engine thread
  drain();
  // Just the audio change goes to the reporter, as its two numbers; the video change reaches the
  // application alone.
  EXPECT_EQ(reporter.deviceReports, (std::vector<std::string>{"1:2"}));
  // drain() runs the queue on the test's own thread, which plays the engine thread here.
  EXPECT_EQ(reporter.threads[0], std::this_thread::get_id());
  EXPECT_EQ(delivered(), (Calls{"onAudioDeviceStateChanged(\"mic\",1,2)",
                                "onVideoDeviceStateChanged(\"cam\",3,1)"}));
}

TEST_F(MediaEventsTest, VideoStatisticsKeepOnlyKnownPeers) {
  addPeer(42);
  // This mark is the second bit of the flags checked below: 1 for the single stream plus 2 for the
  // source gives 3.
  ASSERT_TRUE(peers->setPeerFlag(42, Peer::kLastRxVideoSource, true));
  // One known peer, one record without a user and one user who is not in the peer table; only the
  // first may come through.
  IVideoListener::RemoteVideoStat list[] = {remoteStat(42, 1000), remoteStat(0, 1000),
                                            remoteStat(43, 1000)};
  adapter->onVideoStat(localStat(2000), list, 3);  // not connected
  drain();
  EXPECT_TRUE(receiver.videoStats.empty());

  call->setConnected(true);
  adapter->onVideoStat(localStat(2000), list, 3);
  EXPECT_TRUE(receiver.videoStats.empty());  // queued
  drain();
  ASSERT_EQ(receiver.videoStats.size(), 1u);
  const protocol::PVideoStats& stats = receiver.videoStats[0];
  EXPECT_EQ(stats.local.sentBitrate, 1000);
  ASSERT_EQ(stats.remotes.size(), 1u);
  EXPECT_EQ(stats.remotes[0].uid, 42u);
  EXPECT_EQ(stats.remotes[0].flags, 3u);  // single-stream bit and the source mark
  // Compared with the peer table's own answer, not with a fixed number: the adapter must replace
  // the 0 that the conversion leaves.
  int actual = -1;
  ASSERT_TRUE(peers->getPeerActualVideoStreamType(42, actual));
  EXPECT_EQ(stats.remotes[0].rxStreamType, actual);

  // Without remote records the local statistics are still emitted, with an empty list.
  adapter->onVideoStat(localStat(2000), nullptr, 0);
  drain();
  ASSERT_EQ(receiver.videoStats.size(), 2u);
  EXPECT_TRUE(receiver.videoStats[1].remotes.empty());
}

TEST_F(MediaEventsTest, AudioStatisticsBecomeAnAudioReportForKnownPeers) {
  media::IJitterStatistics::JitterStatistics s;
  s.delay = 30;
  s.loss = 7;
  // This value and the one after it don't fit in 16 bits. The report keeps the low halves: 0x12345
  // becomes 0x2345 and 0x10009 becomes 9.
  s.delay2 = 0x12345;
  s.extra = 0x10009;
  // The packet count is the distance between the two sequence numbers, 150 - 100 = 50.
  s.firstSeq = 100;
  s.lastSeq = 150;
  s.duration = 2000;
  s.reportA = 11;
  s.reportB = -3;
  // Before the call is connected the statistics are refused with a code of their own, not silently
  // accepted.
  EXPECT_EQ(adapter->GetJitterStatistics(5, &s), -3);  // not connected

  call->setConnected(true);
  call->setCid(11);
  call->setUid(22);
  addPeer(5);
  ASSERT_TRUE(peers->setPeerDelay(5, 40));
  // The receive time is the clock at the call minus the window's 2000 ms. The exact moment is
  // unknown, so readings before and after the call give the bounds.
  const uint64_t before = wallNow();
  EXPECT_EQ(adapter->GetJitterStatistics(5, &s), 0);
  const uint64_t after = wallNow();
  drain();
  ASSERT_EQ(receiver.audioReports.size(), 1u);
  const protocol::PAudioReport_v4& r = receiver.audioReports[0];
  EXPECT_EQ(r.service_type, 1);
  EXPECT_EQ(r.uri, 35);
  EXPECT_EQ(r.cid, 11u);
  EXPECT_EQ(r.uid, 22u);
  EXPECT_EQ(r.peerUid, 5u);
  EXPECT_EQ(r.meta.seq_begin, 100u);
  EXPECT_EQ(r.meta.packets, 50);
  EXPECT_EQ(r.meta.duration, 2000);
  EXPECT_GE(r.meta.receive_ts, before - 2000);
  EXPECT_LE(r.meta.receive_ts, after - 2000);
  EXPECT_EQ(r.delay, 70);  // 30 + the peer's 40 + half of a round trip of 0
  EXPECT_EQ(r.jitterDelay, 0x2345);
  EXPECT_EQ(r.jitterLost, 7);
  EXPECT_EQ(r.jitterExtra, 9);
  EXPECT_EQ(receiver.audioExtras[0].figureA, 11u);
  EXPECT_EQ(receiver.audioExtras[0].figureB, -3);

  // No window start; a record without the second delay figure; an unknown peer.
  s.firstSeq = 0xFFFFFFFFu;
  EXPECT_EQ(adapter->GetJitterStatistics(5, &s), 0);
  // An unknown peer, a zero second delay figure and a null record all return 0 like a success;
  // that they were ignored shows only in the number of reports.
  EXPECT_EQ(adapter->GetJitterStatistics(6, &s), 0);
  s.delay2 = 0;
  EXPECT_EQ(adapter->GetJitterStatistics(5, &s), 0);
  EXPECT_EQ(adapter->GetJitterStatistics(5, nullptr), 0);
  drain();
  // One report from the first part and one from the four calls above, the one without a window
  // start.
  ASSERT_EQ(receiver.audioReports.size(), 2u);
  EXPECT_EQ(receiver.audioReports[1].meta.packets, 0);
}

TEST_F(MediaEventsTest, SpeakerVolumesAndRecap) {
  EXPECT_EQ(adapter->GetSpeakersReport(nullptr, 0, 0), -2);
  media::IJitterStatistics::SpeakerInfo speakers[2];
  speakers[0].uid = 7;
  speakers[0].volume = 100;
  speakers[1].uid = 8;
  // A negative volume reaches the application as 0.
  speakers[1].volume = -5;
  EXPECT_EQ(adapter->GetSpeakersReport(speakers, 0, 0), -2);
  EXPECT_EQ(adapter->GetSpeakersReport(speakers, 2, 90), 0);
  // A missing list is accepted when there is a total volume to report; the count of 3 is then not
  // passed on, so the application never gets a count without a list behind it.
  EXPECT_EQ(adapter->GetSpeakersReport(nullptr, 3, 40), 0);
  // There is no drain() before this: volumes go to the handler within the call itself, unlike the
  // errors and statistics, which are queued.
  EXPECT_EQ(delivered(), (Calls{"onAudioVolumeIndication([7:100,8:0],2,90)",
                                "onAudioVolumeIndication(null,0,40)"}));
  uint8_t data[4] = {};
  EXPECT_EQ(adapter->GetRecapStatistics(nullptr, 4), -2);
  EXPECT_EQ(adapter->GetRecapStatistics(data, 0), -2);
  EXPECT_EQ(adapter->GetRecapStatistics(data, 4), 0);
  // Accepts null arguments and reports success.
  EXPECT_EQ(adapter->GetJitterStatisticsByPkt(5, nullptr, nullptr), 0);
}

TEST_F(MediaEventsTest, NetworkJitterTellsWhetherVideoArrives) {
  const std::string key = "setObjectParameter(che.audio.network_jitter,";
  // Peer 9 does not exist yet, so the text says that no video is received.
  call->signals().listenerJitter.emit(9, 30, 60);
  addPeer(9);
  video_packet_t packet;
  packet.uid = 9;
  packet.payload = "v";
  // Stamped with the steady clock because that is the clock moved forward below; the age of the
  // last video packet is what decides.
  packet.receiveTs = commons::steady_ms();
  peers->onFilterVideoPacket(packet);
  call->signals().listenerJitter.emit(9, 31, 61);
  // After 25 seconds without a packet the video counts as stopped, though the peer is still there.
  commons::advance_steady_clock_for_testing(25000);
  call->signals().listenerJitter.emit(9, 32, 62);
  // Filtering by the key leaves out other calls made on the media engine. The three texts differ
  // in their last member: no peer, video just now, video too long ago.
  EXPECT_EQ(media.callsStartingWith(key),
            (Calls{key + che::networkJitterText(30, 60, 9, false) + ")",
                   key + che::networkJitterText(31, 61, 9, true) + ")",
                   key + che::networkJitterText(32, 62, 9, false) + ")"}));
}

TEST_F(MediaEventsTest, FirstFramesAndSizes) {
  // The local first frame is reported even though the call is not connected; the two remote ones
  // after it are not.
  adapter->onLocalFirstFrameDrawed(640, 480);
  adapter->onRemoteFirstFrameDrawed(0, 9, 320, 240);    // not connected: dropped
  adapter->onRemoteFirstFrameDecoded(9, 320, 240);      // likewise
  drain();
  ASSERT_EQ(receiver.firstFrames.size(), 1u);
  EXPECT_TRUE(receiver.firstFrames[0].local);
  EXPECT_EQ(receiver.firstFrames[0].width, 640);
  EXPECT_GE(receiver.firstFrames[0].elapsed, 0);
  EXPECT_TRUE(receiver.decoded.empty());

  call->setConnected(true);
  // Being connected is not enough: a remote frame also needs its user in the peer table, so the
  // list stays at one.
  adapter->onRemoteFirstFrameDrawed(0, 9, 320, 240);  // 9 is not a peer yet
  drain();
  EXPECT_EQ(receiver.firstFrames.size(), 1u);

  addPeer(9);
  // Forgets the calls made so far, so that the render start checked below must come from these
  // three events.
  media.clear();
  adapter->onRemoteFirstFrameDrawed(0, 9, 320, 240);
  adapter->onRemoteFirstFrameDecoded(9, 320, 240);
  adapter->onVideoSizeChanged(9, 320, 240, 90);
  drain();
  ASSERT_EQ(receiver.firstFrames.size(), 2u);
  EXPECT_FALSE(receiver.firstFrames[1].local);
  EXPECT_EQ(receiver.firstFrames[1].uid, 9u);
  ASSERT_EQ(receiver.decoded.size(), 1u);
  EXPECT_EQ(receiver.decoded[0].uid, 9u);
  EXPECT_EQ(receiver.decoded[0].height, 240);
  EXPECT_EQ(media.calls(), (Calls{"startRemoteRender(9)"}));
  const Calls events = delivered();
  // Counts everything since the set-up: drawn frames, local or remote, went to the signal alone,
  // and only the decoded frame and the size change reached the handler.
  ASSERT_EQ(events.size(), 2u);
  // Compares just the beginning, since the text ends with an elapsed time that differs from run to
  // run.
  EXPECT_EQ(events[0].rfind("onFirstRemoteVideoDecoded(9,320,240,", 0), 0u);
  EXPECT_EQ(events[1], "onVideoSizeChanged(9,320,240,90)");
}

TEST_F(MediaEventsTest, QueueFiguresAreCollectedAndTheWindowRestarts) {
  // Three tasks are queued and deliberately not run, so the first reading shows a length of 3 and
  // no samples: a task becomes a sample when it has been run.
  for (int i = 0; i < 3; ++i) adapter->OnChatEngineWarning(i);
  commons::perf_counter_data first;
  call->signals().collectInboundPerfCounters.emit(first);
  EXPECT_EQ(first.queue_length, 3u);
  EXPECT_EQ(first.samples, 0u);
  drain();
  commons::perf_counter_data second;
  call->signals().collectInboundPerfCounters.emit(second);
  EXPECT_EQ(second.queue_length, 0u);
  // The three tasks have run in between, which moves them from the queue length to the samples.
  EXPECT_EQ(second.samples, 3u);
  commons::perf_counter_data third;
  call->signals().collectInboundPerfCounters.emit(third);
  // Collecting resets the samples, so a second reader in the same period would find nothing.
  EXPECT_EQ(third.samples, 0u);
  // No worker threads without packet encryption: nothing outbound.
  commons::perf_counter_data outbound;
  call->signals().collectOutboundPerfCounters.emit(outbound);
  EXPECT_EQ(outbound.samples, 0u);
  EXPECT_EQ(outbound.queue_length, 0u);
  delivered();
}

TEST_F(MediaEventsTest, SeiBlockOnlyInLiveBroadcasts) {
  int calls = 0;
  bool answer = true;
  adapter->setSeiSource([&](std::vector<uint8_t>& out) {
    ++calls;
    // The source fills the block even when it answers false, so the last part checks that the
    // answer decides and not the content.
    out = {1, 2, 3};
    return answer;
  });
  // Both start with values that no call would produce, so the final null and 0 must have been
  // written. The pointer is never read through before a call succeeds.
  char* data = reinterpret_cast<char*>(1);
  int length = 99;
  EXPECT_EQ(adapter->onEncodeVideoSEI(&data, &length), -1);  // communication profile
  // Outside a live broadcast the source is not even asked.
  EXPECT_EQ(calls, 0);
  call->parameters().misc.channelProfile.set(1);
  EXPECT_EQ(adapter->onEncodeVideoSEI(nullptr, &length), -1);
  EXPECT_EQ(adapter->onEncodeVideoSEI(&data, &length), 0);
  ASSERT_EQ(length, 3);
  // Built with an explicit length, because the block is raw bytes and has no terminator.
  EXPECT_EQ(std::string(data, 3), std::string("\x01\x02\x03", 3));
  answer = false;
  // When the source has nothing, the outputs are cleared as well, so the block of the call before
  // can't be sent again.
  EXPECT_EQ(adapter->onEncodeVideoSEI(&data, &length), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
