// The engine object's reference counting, the base's bring-up and shut-down
// on a scripted device, its start and stop operations, registrations and
// version text, and the codec and network views' checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/api/ch_e_codec.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {
namespace {

using KovraRTC::AudioEngine;
using KovraRTC::ChEBase;
using KovraRTC::ChECodec;
using KovraRTC::ChENetwork;
using KovraRTC::CodecInst;

// The count is the object's lifetime: creation gives 1, the three views add one apiece for 4, and
// Delete gives back the creator's share. The remaining three releases then return 2, 1 and 0,
// whichever view goes first.
TEST(AudioEngineObjectTest, ViewsShareOneCountAndDeleteLeavesHeldEngineAlive) {
  EngineHarness h;
  EXPECT_EQ(1, h.impl->ReferenceCount());
  ChEBase* base = ChEBase::GetInterface(h.engine);
  ChECodec* codec = ChECodec::GetInterface(h.engine);
  ChENetwork* network = ChENetwork::GetInterface(h.engine);
  ASSERT_NE(nullptr, base);
  ASSERT_NE(nullptr, codec);
  ASSERT_NE(nullptr, network);
  EXPECT_EQ(4, h.impl->ReferenceCount());
  // A null engine yields a null view, so a failed creation can be passed on without a separate
  // check.
  EXPECT_EQ(nullptr, ChEBase::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChECodec::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChENetwork::GetInterface(nullptr));

  AudioEngine* engine = h.engine;
  // Delete clears the pointer it is given, which here is a local copy. The harness still holds the
  // old address in h.engine, so that member has to be cleared by hand below.
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  h.engine = nullptr;
  // The views still work on the living object.
  EXPECT_GT(codec->NumOfCodecs(), 0);
  EXPECT_EQ(2, codec->Release());
  EXPECT_EQ(1, network->Release());
  EXPECT_EQ(0, base->Release());  // the object is gone now
}

TEST(AudioEngineObjectTest, DeleteOfNullIsRefused) {
  AudioEngine* engine = nullptr;
  EXPECT_FALSE(AudioEngine::Delete(engine));
}

// No harness here: the engine is made without a configuration argument, and the test gives back
// its one count itself through Delete.
TEST(AudioEngineObjectTest, CreateWithoutConfigurationOwnsIt) {
  AudioEngine* engine = AudioEngine::Create();
  ASSERT_NE(nullptr, engine);
  EXPECT_TRUE(AudioEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
}

// Earlier tests in the same process may already have moved the global counter, so the ids are
// compared with one another and not with fixed numbers. No other engine may be created between a
// and b, or the difference of one is lost.
TEST(AudioEngineObjectTest, EachEngineHasANewInstanceId) {
  EngineHarness a;
  EngineHarness b;
  EXPECT_EQ(a.impl->instance_id() + 1, b.impl->instance_id());
  EXPECT_EQ(b.impl->instance_id(), KovraRTC::_gInstanceCounter);
}

// Repeated calls return 0 as well, so the return value cannot tell real work from a no-op. The
// scripted device's call counters do: two Inits in a row leave init_calls at 1, and it reaches 2
// after a Terminate in between.
TEST(ChEBaseTest, InitTwiceAndTerminateTwice) {
  EngineHarness h;
  EXPECT_EQ(0, h.base().Terminate());  // not initialised: nothing to do
  EXPECT_EQ(0, h.base().Init());
  EXPECT_TRUE(h.impl->statistics().Initialized());
  EXPECT_EQ(1, h.device->init_calls);
  EXPECT_EQ(0, h.base().Init());
  EXPECT_EQ(1, h.device->init_calls);
  EXPECT_EQ(0, h.base().Terminate());
  EXPECT_FALSE(h.impl->statistics().Initialized());
  EXPECT_EQ(1, h.device->terminate_calls);
  EXPECT_EQ(0, h.base().Terminate());
  EXPECT_EQ(1, h.device->terminate_calls);
  // And up again.
  EXPECT_EQ(0, h.base().Init());
  EXPECT_EQ(2, h.device->init_calls);
}

// One device failure is seen in three forms: Init returns -1, LastError gives the engine's code
// 9034, and the observer gets the device's own result, 7. The observer is registered before Init
// because the failure happens during Init.
TEST(ChEBaseTest, DeviceInitFailureReachesObserverAndFailsInit) {
  EngineHarness h;
  RecordingEngineObserver observer;
  ASSERT_EQ(0, h.base().RegisterAudioEngineObserver(observer));
  h.device->init_result = 7;
  EXPECT_EQ(-1, h.base().Init());
  EXPECT_EQ(9034, h.base().LastError());
  ASSERT_EQ(1u, observer.errors.size());
  EXPECT_EQ(7, observer.errors[0]);
  // The failed Init must leave the engine marked as not initialised. Otherwise the retry below
  // would count as a repeated Init and return 0 without bringing up the device.
  EXPECT_FALSE(h.impl->statistics().Initialized());
  // A later good device brings the engine up.
  h.device->init_result = 0;
  EXPECT_EQ(0, h.base().Init());
}

// Init returns 0 in both cases, so the trace line is the evidence that the missing part was
// noticed. That is why the test installs a trace callback around the engine.
TEST(ChEBaseTest, MissingMicrophoneOrSpeakerIsReportedAndInitGoesOn) {
  struct Case {
    bool microphone;
    bool speaker;
    const char* line;
  };
  const Case cases[] = {
      {false, true, "InitADM() microphone not available, trying to initialize microphone anyway (error=9004)"},
      {true, false, "InitADM() speaker not available, trying to initialize speaker anyway (error=9005)"}};
  for (const Case& c : cases) {
    LineCollector collector;
    KovraRTC::Trace::CreateTrace();  // the callback needs a living trace
    // The trace filter and callback are static settings that outlive the engine, so the old filter
    // is kept and put back after each case. Otherwise later tests would run with everything
    // traced.
    const uint32_t filter = KovraRTC::Trace::level_filter();
    AudioEngine::SetTraceFilter(KovraRTC::kTraceAll);
    AudioEngine::SetTraceCallback(&collector);
    {
      EngineHarness h;
      h.device->microphone = c.microphone;
      h.device->speaker = c.speaker;
      EXPECT_EQ(0, h.base().Init());
      EXPECT_TRUE(h.impl->statistics().Initialized());
      // Flushing while the callback is still installed gets pending lines to the collector before
      // it is looked at.
      KovraRTC::Trace::Flush();
    }
    // The callback goes first, since it points to a collector that dies at the end of this pass.
    // ReturnTrace then balances the CreateTrace above.
    AudioEngine::SetTraceCallback(nullptr);
    AudioEngine::SetTraceFilter(filter);
    KovraRTC::Trace::ReturnTrace();
    EXPECT_TRUE(collector.Contains(c.line)) << c.line;
  }
}

TEST(ChEBaseTest, StartAndStopNeedAnInitialisedEngine) {
  EngineHarness h;
  struct Case {
    const char* name;
    // A pointer to a member function lets one loop run six operations. The call needs the brackets
    // in (base.*c.op)(), because a function call binds tighter than .* does.
    int (ChEBase::*op)();
  };
  const Case cases[] = {{"StartSend", &ChEBase::StartSend},       {"StopSend", &ChEBase::StopSend},
                        {"StartPlayout", &ChEBase::StartPlayout}, {"StopPlayout", &ChEBase::StopPlayout},
                        {"StartReceive", &ChEBase::StartReceive}, {"StopReceive", &ChEBase::StopReceive}};
  ChEBase& base = h.base();
  for (const Case& c : cases) {
    // The code is cleared before each operation, so that 8026 must come from this call and not
    // from the one before it.
    h.impl->statistics().SetLastError(0);
    EXPECT_EQ(-1, (base.*c.op)()) << c.name;
    EXPECT_EQ(8026, base.LastError()) << c.name;
  }
}

// StartSend accepts a device that is already recording but does not claim it: it returns 0 while
// Sending() stays false. StopSend then has nothing of its own to stop, which the zero in
// stop_recording_calls confirms. Playout differs here; PlayoutFlags shows that a playing device is
// taken over.
TEST(ChEBaseTest, StartSendOnARecordingDeviceLeavesItToItsOwner) {
  EngineHarness h;
  ASSERT_EQ(0, h.base().Init());
  h.device->recording = true;  // someone else records
  EXPECT_EQ(0, h.base().StartSend());
  EXPECT_FALSE(h.base().Sending());
  EXPECT_EQ(0, h.base().StopSend());
  EXPECT_TRUE(h.device->recording);
  EXPECT_EQ(0, h.device->stop_recording_calls);
}

// The ordinary counterpart of the test above: the device was idle, so the engine starts the
// recording, reports Sending() and stops the device again.
TEST(ChEBaseTest, StartSendAndStopSendDriveTheDevice) {
  EngineHarness h;
  ASSERT_EQ(0, h.base().Init());
  EXPECT_EQ(0, h.base().StartSend());
  EXPECT_TRUE(h.base().Sending());
  EXPECT_TRUE(h.device->recording);
  EXPECT_EQ(0, h.base().StopSend());
  EXPECT_FALSE(h.base().Sending());
  EXPECT_FALSE(h.device->recording);
}

TEST(ChEBaseTest, DeviceStartFailureGoesToTheObserver) {
  EngineHarness h;
  RecordingEngineObserver observer;
  ASSERT_EQ(0, h.base().RegisterAudioEngineObserver(observer));
  ASSERT_EQ(0, h.base().Init());
  // The device is made to fail after Init, so the bring-up succeeds and the start operations are
  // the first to meet the failure. The observer gets the module's codes in call order, not the
  // device's -1.
  h.device->result = -1;
  EXPECT_EQ(-1, h.base().StartSend());
  EXPECT_FALSE(h.base().Sending());
  EXPECT_EQ(-1, h.base().StartPlayout());
  EXPECT_FALSE(h.base().Playing());
  ASSERT_EQ(2u, observer.errors.size());
  // The module's codes for a failed recording and playout initialisation.
  EXPECT_EQ(KovraRTC::AudioDeviceModule::kInitRecordingFailed, observer.errors[0]);
  EXPECT_EQ(KovraRTC::AudioDeviceModule::kInitPlayoutFailed, observer.errors[1]);
}

TEST(ChEBaseTest, PlayoutFlags) {
  EngineHarness h;
  ASSERT_EQ(0, h.base().Init());
  EXPECT_EQ(0, h.base().StartPlayout());
  EXPECT_TRUE(h.base().Playing());
  EXPECT_TRUE(h.device->playing);
  // Starting twice is no error, and one StopPlayout is enough afterwards: starts are not counted.
  EXPECT_EQ(0, h.base().StartPlayout());
  EXPECT_EQ(0, h.base().StopPlayout());
  EXPECT_FALSE(h.device->playing);
  // A device that already plays is taken as it is.
  h.device->playing = true;
  // Here the flag was set on the device behind the engine's back. StartPlayout still returns 0 and
  // Playing() becomes true, unlike StartSend on a device that already records.
  EXPECT_EQ(0, h.base().StartPlayout());
  EXPECT_TRUE(h.base().Playing());
  EXPECT_EQ(0, h.base().StartReceive());
  EXPECT_TRUE(h.base().Receiving());
  EXPECT_EQ(0, h.base().StopReceive());
  EXPECT_FALSE(h.base().Receiving());
  // Terminate stops what the engine started.
  EXPECT_EQ(0, h.base().StartSend());
  // Playout and sending are both still on at this point, with no stop call made for either.
  // Terminate has to clear both flags by itself.
  EXPECT_EQ(0, h.base().Terminate());
  EXPECT_FALSE(h.base().Sending());
  EXPECT_FALSE(h.base().Playing());
}

// A slot holds one registration. A second one gets -1 and 8088 and does not replace the first, as
// the pointer from observer() shows.
TEST(ChEBaseTest, RegistrationsRefuseATakenSlotAndKeepTheFirst) {
  EngineHarness h;
  RecordingEngineObserver first, second;
  EXPECT_EQ(0, h.base().RegisterAudioEngineObserver(first));
  EXPECT_EQ(-1, h.base().RegisterAudioEngineObserver(second));
  EXPECT_EQ(8088, h.base().LastError());
  EXPECT_EQ(&first, h.base().observer());
  EXPECT_EQ(0, h.base().DeRegisterAudioEngineObserver());
  // The refused registration left 8088 behind, so it is wiped first. Removing from an empty slot
  // then returns 0 but still sets 8088: a caller who looks just at the return value will not
  // notice that nothing was registered.
  h.impl->statistics().SetLastError(0);
  EXPECT_EQ(0, h.base().DeRegisterAudioEngineObserver());
  EXPECT_EQ(8088, h.base().LastError());

  RecordingChETransport t1, t2;
  EXPECT_EQ(0, h.network().RegisterChETransport(t1));
  EXPECT_EQ(-1, h.network().RegisterChETransport(t2));
  EXPECT_EQ(8088, h.base().LastError());
  EXPECT_EQ(0, h.network().DeRegisterChETransport());
  h.impl->statistics().SetLastError(0);
  EXPECT_EQ(0, h.network().DeRegisterChETransport());
  EXPECT_EQ(8088, h.base().LastError());
}

// Remembers the latest length and frame type and answers with values the test sets, so a test can
// see both what the base passes on and what it makes of the answer.
class CountingTransport : public KovraRTC::voe::Transport {
 public:
  int SendPacket(int, const uint8_t*, int length, int frame_type, uint32_t, int, int, int) override {
    last_length = length;
    last_frame_type = frame_type;
    return answer;
  }
  int SendRTCPPacket(int, const uint8_t*, int) override { return rtcp_answer; }
  int last_length = 0;
  int last_frame_type = 0;
  int answer = 0;
  int rtcp_answer = 0;
};

TEST(ChEBaseTest, StandardPacketsGoToTheExternalTransportOnly) {
  EngineHarness h;
  const uint8_t data[20] = {};
  // With no external transport registered, both kinds of packet are refused with -1.
  EXPECT_EQ(-1, h.base().SendPacket(0, data, 20, 0, 0, 0, 0, 0));
  EXPECT_EQ(-1, h.base().SendRTCPPacket(0, data, 20));
  CountingTransport transport;
  ASSERT_EQ(0, h.network().RegisterExternalTransport(transport));
  // Even the same object cannot be registered twice; the slot has to be emptied first.
  EXPECT_EQ(-1, h.network().RegisterExternalTransport(transport));
  // The transport answers 0, yet the caller gets 20, the packet's length. The transport's answer
  // decides between success and failure, not the number returned.
  EXPECT_EQ(20, h.base().SendPacket(0, data, 20, 0, 0, 0, 0, 0));
  // The call passes zeros after the length, but the transport sees frame type 3: the base sets
  // this value itself.
  EXPECT_EQ(3, transport.last_frame_type);
  transport.answer = -5;
  // A negative answer is flattened to -1, so the transport's own -5 does not reach the caller. The
  // RTCP path below does the same with -7.
  EXPECT_EQ(-1, h.base().SendPacket(0, data, 20, 0, 0, 0, 0, 0));
  transport.rtcp_answer = -7;
  EXPECT_EQ(-1, h.base().SendRTCPPacket(0, data, 20));
  transport.rtcp_answer = 20;
  EXPECT_EQ(20, h.base().SendRTCPPacket(0, data, 20));
  EXPECT_EQ(0, h.network().DeRegisterExternalTransport());
}

TEST(ChEBaseTest, GetVersionChecksTheBuffer) {
  EngineHarness h;
  EXPECT_EQ(-1, h.base().GetVersion(nullptr, 100));
  EXPECT_EQ(8005, h.base().LastError());
  char small[16];
  // The filler makes a partial write visible. If the version text were copied before the size
  // check, the first byte would no longer be 'x'.
  memset(small, 'x', sizeof(small));
  EXPECT_EQ(-1, h.base().GetVersion(small, sizeof(small)));
  EXPECT_EQ(8005, h.base().LastError());
  EXPECT_EQ('x', small[0]);  // nothing written
  char buffer[512];
  ASSERT_EQ(0, h.base().GetVersion(buffer, sizeof(buffer)));
  const std::string text(buffer);
  // A find result of 0 means that the text starts with this string, while the rest of the build
  // line is left open.
  EXPECT_EQ(0u, text.find("AudioEngine 4.1.0\nBuild: svn:1.0 "));
  EXPECT_NE(std::string::npos, text.find("\nExternal recording and playout build\n"));
  // Exactly as long as needed is enough.
  std::vector<char> exact(text.size() + 1);
  // The needed size is the text plus its terminating zero. One byte less is refused as a whole,
  // not cut short.
  EXPECT_EQ(0, h.base().GetVersion(exact.data(), exact.size()));
  EXPECT_EQ(-1, h.base().GetVersion(exact.data(), exact.size() - 1));
}

TEST(ChEBaseTest, DeviceEventsBecomeObserverEvents) {
  EngineHarness h;
  RecordingEngineObserver observer;
  // Device callbacks can come before an observer is registered, so this path has to cope with an
  // empty slot.
  h.base().OnAudioRoutingChange(3);  // no observer: nothing
  ASSERT_EQ(0, h.base().RegisterAudioEngineObserver(observer));
  h.base().OnAudioRoutingChange(3);
  h.base().OnErrorIsReported(KovraRTC::AudioDeviceObserver::kRecordingError);
  h.base().OnErrorIsReported(KovraRTC::AudioDeviceObserver::kPlayoutError);
  h.base().OnWarningIsReported(KovraRTC::AudioDeviceObserver::kPlayoutWarning);
  h.base().OnWarningIsReported(KovraRTC::AudioDeviceObserver::kRecordingWarning);
  h.base().OnDataSourceChange(2);
  // The list is in call order: route 3 gives 103, then come the recording error 1017, playout
  // error 1015, playout warning 1014 and recording warning 1016. The data source change is kept
  // apart in sources.
  EXPECT_EQ((std::vector<int>{103, 1017, 1015, 1014, 1016}), observer.events);
  EXPECT_EQ((std::vector<int>{2}), observer.sources);
}

TEST(ChEBaseTest, OnHoldFlagsAreStoredAndReported) {
  EngineHarness h;
  // Both variables start with values that differ from what is expected later, so a getter that
  // writes nothing would be caught.
  bool enabled = true;
  KovraRTC::OnHoldModes mode = KovraRTC::kHoldSendAndPlay;
  EXPECT_EQ(-1, h.base().SetOnHoldStatus(true));
  EXPECT_EQ(8026, h.base().LastError());
  ASSERT_EQ(0, h.base().Init());
  EXPECT_EQ(0, h.base().GetOnHoldStatus(enabled, mode));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(0, h.base().SetOnHoldStatus(true, KovraRTC::kHoldPlayOnly));
  EXPECT_EQ(0, h.base().GetOnHoldStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(KovraRTC::kHoldPlayOnly, mode);
  // The play hold from the call above is still in force, so adding a send hold reads back as both.
  // The two directions are separate flags, and setting one does not clear the other.
  EXPECT_EQ(0, h.base().SetOnHoldStatus(true, KovraRTC::kHoldSendOnly));
  EXPECT_EQ(0, h.base().GetOnHoldStatus(enabled, mode));
  EXPECT_EQ(KovraRTC::kHoldSendAndPlay, mode);
}

TEST(ChEBaseTest, NetEqPlayoutModeRoundTripsThroughTheCodingModule) {
  EngineHarness h;
  ASSERT_EQ(0, h.base().Init());
  for (KovraRTC::NetEqModes mode :
       {KovraRTC::kNetEqStreaming, KovraRTC::kNetEqFax, KovraRTC::kNetEqOff, KovraRTC::kNetEqDefault}) {
    ASSERT_EQ(0, h.base().SetNetEQPlayoutMode(mode));
    KovraRTC::NetEqModes read = KovraRTC::kNetEqOff;
    // The variable has to start with a mode other than the expected one, or a getter that writes
    // nothing would pass. Off is the usual start value, so the Off case starts from Default.
    if (mode == KovraRTC::kNetEqOff) read = KovraRTC::kNetEqDefault;
    ASSERT_EQ(0, h.base().GetNetEQPlayoutMode(read));
    EXPECT_EQ(mode, read);
  }
  ASSERT_EQ(0, h.base().SetNetEQPlayoutMode(KovraRTC::kNetEqStreaming));
  // Reading the mode from the coding module itself shows that the setter reaches it, and that the
  // base does not just echo a stored copy.
  EXPECT_EQ(KovraRTC::streaming, h.impl->audio_coding()->PlayoutMode());
}

TEST(ChEBaseTest, RawDataFormatChecks) {
  EngineHarness h;
  // Three refusals, one argument wrong at a time: the sample rate, then 3 channels, then 3 as the
  // last argument. The accepted call uses 2 for both of the latter. None of these calls needs
  // Init.
  EXPECT_EQ(-1, h.base().SetCaptureRawDataFormat(11025, 1, 0));
  EXPECT_EQ(-1, h.base().SetCaptureRawDataFormat(16000, 3, 0));
  EXPECT_EQ(-1, h.base().SetCaptureRawDataFormat(16000, 1, 3));
  EXPECT_EQ(0, h.base().SetCaptureRawDataFormat(44100, 2, 2));
  // The lower limit for the capture interval lies between these two calls: 79 is refused and 80 is
  // taken.
  EXPECT_EQ(-1, h.base().SetCaptureRawDataInterval(79));
  EXPECT_EQ(0, h.base().SetCaptureRawDataInterval(80));
  EXPECT_EQ(-1, h.base().SetRenderRawDataFormat(12000, 1, 0));
  EXPECT_EQ(-1, h.base().SetRenderRawDataInterval(79));
}

TEST(ChEBaseTest, MultiFrameInterleaveLimits) {
  EngineHarness h;
  struct Case {
    int frames, overlap, result;
  };
  // Frames run from 1 to 15 and the overlap must be smaller than the frame count, so {3, 3} and
  // {1, 1} fail. {15, 7} and {8, 7} sit at the upper end and pass. Both numbers later share one
  // byte of the payload header, four bits for the frame count.
  const Case cases[] = {{3, 3, -1}, {1, 1, -1}, {16, 0, -1}, {2, 8, -1}, {0, 0, -1},
                        {1, 0, 0},  {4, 2, 0},  {15, 7, 0},  {8, 7, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, h.base().SetMultiFrameInterleave(c.frames, c.overlap)) << c.frames << "," << c.overlap;
  }
}

// ------------------------------------------------------------- codec view

TEST(ChECodecTest, TableAndIndexChecks) {
  EngineHarness h;
  const int count = h.codec().NumOfCodecs();
  ASSERT_GT(count, 0);
  CodecInst codec;
  EXPECT_EQ(0, h.codec().GetCodec(0, codec));
  // Valid indexes run from 0 to count - 1, so count itself is the first one past the table.
  EXPECT_EQ(-1, h.codec().GetCodec(count, codec));
  EXPECT_EQ(8004, h.base().LastError());
  EXPECT_EQ(-1, h.codec().GetCodec(-1, codec));
}

TEST(ChECodecTest, SendCodecValidation) {
  EngineHarness h;
  // 160 samples at 16000 Hz are 10 ms of audio. The rows below spoil this codec or swap it for one
  // that cannot be the send codec.
  CodecInst l16 = {108, "L16", 16000, 160, 1, 256000};
  EXPECT_EQ(-1, h.codec().SetSendCodec(l16));  // not initialised, no error code
  ASSERT_EQ(0, h.base().Init());
  struct Case {
    CodecInst codec;
    const char* why;
  };
  const Case cases[] = {
      {{108, "L16", 16000, 960, 1, 256000}, "L16 packet size"},
      {{127, "red", 8000, 0, 1, 0}, "RED"},
      {{13, "cn", 8000, 160, 1, 0}, "CN"},
      {{106, "telephone-event", 8000, 160, 1, 0}, "events"},
      {{108, "L16", 16000, 160, 3, 256000}, "channels"},
      {{108, "NOSUCH", 16000, 160, 1, 256000}, "unknown"},
  };
  for (const Case& c : cases) {
    // Clearing the code shows that each refusal sets 8005 itself. After six refusals the good
    // codec is still accepted below, so a failed attempt does not block the next one.
    h.impl->statistics().SetLastError(0);
    EXPECT_EQ(-1, h.codec().SetSendCodec(c.codec)) << c.why;
    EXPECT_EQ(8005, h.base().LastError()) << c.why;
  }
  ASSERT_EQ(0, h.codec().SetSendCodec(l16));
  CodecInst read;
  ASSERT_EQ(0, h.codec().GetSendCodec(read));
  EXPECT_STRCASEEQ("L16", read.plname);
  EXPECT_EQ(16000, read.plfreq);
  EXPECT_EQ(160, read.pacsize);
}

TEST(ChECodecTest, SilkPacketSizesAreTranslated) {
  struct Case {
    int frequency, external, acm;
  };
  // The coding module's size is 4/3 of the external one. At 24000 Hz, 1440 samples are 60 ms, and
  // 1920 samples are the same 60 ms at 32000 Hz; at 12000 Hz, 720 becomes 960, or 60 ms at 16000
  // Hz.
  const Case cases[] = {{24000, 1440, 1920}, {24000, 960, 1280}, {24000, 480, 640},
                        {12000, 720, 960},   {12000, 480, 640},  {12000, 240, 320}};
  for (const Case& c : cases) {
    CodecInst codec = {86, "silkwb", c.frequency, c.external, 1, 8000};
    // Both translations change the codec in place, so the second call starts from the first one's
    // result and must lead back to the external size.
    KovraRTC::ChECodecImpl::ExternalToACM(codec);
    EXPECT_EQ(c.acm, codec.pacsize);
    KovraRTC::ChECodecImpl::ACMToExternal(codec);
    EXPECT_EQ(c.external, codec.pacsize);
  }
  // Same frequency and packet size as the first row, but a different codec: the size must stay
  // 1440, so the numbers alone do not trigger the translation.
  CodecInst other = {108, "L16", 24000, 1440, 1, 0};
  KovraRTC::ChECodecImpl::ExternalToACM(other);
  EXPECT_EQ(1440, other.pacsize);
}

TEST(ChECodecTest, VadSettings) {
  EngineHarness h;
  bool enabled = false, dtx_disabled = false;
  int mode = -1;
  EXPECT_EQ(-1, h.codec().SetVADStatus(true, 1, false));
  EXPECT_EQ(8026, h.base().LastError());
  ASSERT_EQ(0, h.base().Init());
  ASSERT_TRUE(h.SetSendCodec("L16", 16000));
  // Mode 5 is not refused. It is accepted and reads back as 0, while mode 1 below is kept as
  // given.
  ASSERT_EQ(0, h.codec().SetVADStatus(true, 5, false));
  ASSERT_EQ(0, h.codec().GetVADStatus(enabled, mode, dtx_disabled));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(dtx_disabled);
  EXPECT_EQ(0, mode);
  ASSERT_EQ(0, h.codec().SetVADStatus(true, 1, true));
  ASSERT_EQ(0, h.codec().GetVADStatus(enabled, mode, dtx_disabled));
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(dtx_disabled);
  EXPECT_EQ(1, mode);
}

// ----------------------------------------------------------- network view

TEST(ChENetworkTest, ReceivedPacketChecks) {
  EngineHarness h;
  // The third byte, 0x10, announces one frame, so the same buffer also serves as a well-formed raw
  // payload.
  const uint8_t data[64] = {0, 0, 0x10};
  EXPECT_EQ(-1, h.network().ReceivedRawPacket(5, data, 10, 108, 0, 0));
  EXPECT_EQ(8026, h.base().LastError());
  ASSERT_EQ(0, h.base().Init());
  struct Case {
    // Lambdas without captures convert to plain function pointers, which lets one table hold calls
    // to three functions with different parameters.
    int (*call)(ChENetwork&, const void*);
    int error;
  };
  // Lengths just outside the limits give 8032: 2 bytes for a raw packet, 11 and 1293 for RTP, 3
  // for RTCP. A null pointer with an acceptable length gives 8005. The 1293 is far beyond the 64
  // bytes of data, so the length has to be refused before the packet is read.
  const Case cases[] = {
      {[](ChENetwork& n, const void* d) { return n.ReceivedRawPacket(5, d, 2, 108, 0, 0); }, 8032},
      {[](ChENetwork& n, const void*) { return n.ReceivedRawPacket(5, nullptr, 10, 108, 0, 0); }, 8005},
      {[](ChENetwork& n, const void* d) { return n.ReceivedRTPPacket(d, 11); }, 8032},
      {[](ChENetwork& n, const void* d) { return n.ReceivedRTPPacket(d, 1293); }, 8032},
      {[](ChENetwork& n, const void*) { return n.ReceivedRTPPacket(nullptr, 20); }, 8005},
      {[](ChENetwork& n, const void* d) { return n.ReceivedRTCPPacket(d, 3); }, 8032},
      {[](ChENetwork& n, const void*) { return n.ReceivedRTCPPacket(nullptr, 8); }, 8005},
  };
  for (const Case& c : cases) {
    h.impl->statistics().SetLastError(0);
    EXPECT_EQ(-1, c.call(h.network(), data));
    EXPECT_EQ(c.error, h.base().LastError());
  }
  // 12 bytes, the size of the fixed RTP header, is the shortest RTP packet accepted.
  EXPECT_EQ(0, h.network().ReceivedRTPPacket(data, 12));
}

// A peer that sends bad lengths with every packet: each line is written once,
// then counted in at most one summary a driven second; the error code is set
// for every packet all the same.
TEST(ChENetworkTest, BadLengthsAreWrittenOnceThenCounted) {
  struct Case {
    const char* name;  // the line without its values
    const char* line;  // the line itself
    int (*call)(ChENetwork&, const void*);
  };
  const Case cases[] = {
      {"Invalid packet length", "Invalid packet length: 1293",
       [](ChENetwork& n, const void* d) { return n.ReceivedRTPPacket(d, 1293); }},
      {"ReceivedRTCPPacket() invalid packet length", "ReceivedRTCPPacket() invalid packet length (error=8032)",
       [](ChENetwork& n, const void* d) { return n.ReceivedRTCPPacket(d, 3); }},
      {"ReceivedRawPacket() invalid packet length", "ReceivedRawPacket() invalid packet length (error=8032)",
       [](ChENetwork& n, const void* d) { return n.ReceivedRawPacket(7, d, 2, 0, 0, 0); }},
  };
  const uint8_t data[64] = {0x80};
  // At one packet per driven millisecond this is 2.5 seconds: one line written in full and 2499
  // packets left for the summaries.
  const int kPackets = 2500;
  for (const Case& c : cases) {
    LineCollector collector;
    KovraRTC::Trace::CreateTrace();
    const uint32_t filter = KovraRTC::Trace::level_filter();
    AudioEngine::SetTraceFilter(KovraRTC::kTraceAll);
    AudioEngine::SetTraceCallback(&collector);
    {
      EngineHarness h;
      ASSERT_EQ(0, h.base().Init());
      // From here on time moves just through AdvanceFakeClock, so the one-second summary periods
      // depend on the loop and not on the speed of the machine.
      KovraRTC::TickTime::UseFakeClock(200000);
      // Two and a half driven seconds of a packet every millisecond.
      for (int i = 0; i < kPackets; ++i) {
        // Reset for every packet, so that 8032 is proven to be set even when the packet is merely
        // counted and no line is written.
        h.impl->statistics().SetLastError(0);
        EXPECT_EQ(-1, c.call(h.network(), data));
        EXPECT_EQ(8032, h.base().LastError());
        KovraRTC::TickTime::AdvanceFakeClock(1);
      }
      // The engine ends while the fake clock and the callback are still in place. The packets
      // counted since the last summary would otherwise be lost and the total below would fall
      // short.
      h.base().Terminate();
    }
    KovraRTC::Trace::Flush();  // the engine's end wrote what was left
    KovraRTC::TickTime::UseRealClock();
    AudioEngine::SetTraceCallback(nullptr);
    AudioEngine::SetTraceFilter(filter);
    KovraRTC::Trace::ReturnTrace();
    int written = 0;
    int summaries = 0;
    unsigned long long counted = 0;
    const std::string prefix = std::string(c.name) + ": ";
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (const std::string& l : collector.lines) {
      // The comparison adds 0 or 1. A substring search is used, so anything the trace puts around
      // the message does not matter.
      written += l.find(c.line) != std::string::npos;
      const size_t at = l.find(prefix);
      unsigned long long n = 0;
      // The separate search for "more times in" is needed because sscanf returns 1 as soon as the
      // number is read, whether or not the words after it match. The full line "Invalid packet
      // length: 1293" also starts with the prefix and would otherwise count as a summary of 1293.
      if (at != std::string::npos && l.find("more times in") != std::string::npos &&
          std::sscanf(l.c_str() + at + prefix.size(), "%llu more times in", &n) == 1) {
        ++summaries;
        counted += n;
      }
    }
    EXPECT_EQ(1, written) << c.name;
    // Two full seconds give two summaries, and the remaining half second may add a third. Their
    // numbers must add up to 2499, so no packet is dropped or counted twice.
    EXPECT_GE(summaries, 2) << c.name;
    EXPECT_LE(summaries, 3) << c.name;
    EXPECT_EQ(static_cast<unsigned long long>(kPackets - 1), counted) << c.name;
  }
}

}  // namespace
}  // namespace kovra_test
