// A wrapper on recording voice engine views, with recording stand-ins for
// what the engine core's adapter hands it (transport, statistics sink,
// observer) and a drivable clock. The codec list holds the payload names
// the selection rules look for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/video_common/video_engine_globals.h"
#include "tests/fakes/recording_voice_engine_views.h"

// Keeps whether the payload was null apart from its length, since the two can vary independently.
// The bytes are not kept.
struct SentPacket {
  bool null_payload;
  uint16_t length;
  int payload_type;
  int kind;
  uint32_t timestamp;
  uint16_t sequence;
};

class RecordingAudioTransport : public kovra::media::IAudioTransport {
 public:
  int sendAudioPacket(const uint8_t* payload, uint16_t length, int payloadType, int frameKind, uint32_t timestamp,
                      uint16_t sequenceNumber) override {
    // Recorded before the result is returned, so a test that sets a failing result still sees the
    // attempt.
    packets.push_back({payload == nullptr, length, payloadType, frameKind, timestamp, sequenceNumber});
    return result;
  }
  std::vector<SentPacket> packets;
  int result = 0;
};

class RecordingJitterStatistics : public kovra::media::IJitterStatistics {
 public:
  int GetJitterStatistics(int uid, JitterStatistics* statistics) override {
    // Holds only the latest report; a uid of -1 means that none has arrived, provided no report
    // uses that uid.
    jitter_uid = uid;
    jitter = *statistics;
    return 4;
  }
  int GetRecapStatistics(uint8_t*, int) override { return 4; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 4; }
  int GetSpeakersReport(SpeakerInfo* list, int count, int totalVolume) override {
    // Replaces the previous list, so a report with a count of 0 leaves it empty. The list must
    // hold at least count entries.
    speakers.assign(list, list + count);
    total_volume = totalVolume;
    return 4;
  }
  int jitter_uid = -1;
  JitterStatistics jitter;
  std::vector<SpeakerInfo> speakers;
  int total_volume = -1;
};

class RecordingEngineObserver : public kovra::media::IChatEngineObserver {
 public:
  void OnChatEngineEvent(int event) override { events.push_back(event); }
  void OnChatEngineError(int error) override { errors.push_back(error); }
  void OnChatEngineWarning(int warning) override { warnings.push_back(warning); }
  void OnChatEngineStatus(int status) override { statuses.push_back(status); }
  void OnAudioDeviceStateChange(const char* id, int type, int state) override {
    // Flattened to one string for easy comparison: id "mic", type 1, state 2 becomes "mic/1/2".
    // The id must not be null.
    devices.push_back(std::string(id) + "/" + std::to_string(type) + "/" + std::to_string(state));
  }
  void OnVideoDeviceStateChange(const char*, int, int) override {}
  std::vector<int> events;
  std::vector<int> errors;
  std::vector<int> warnings;
  std::vector<int> statuses;
  std::vector<std::string> devices;
};

class WrapperTest : public ::testing::Test {
 protected:
  WrapperTest() : clock(1000000000000LL) {}

  // The network type and bandwidth estimate are globals, so they are set before the wrapper is
  // built and put back in TearDown for tests that follow.
  void SetUp() override {
    kovra::profile::SetProfile("{}");
    KovraRTC::gLocalNetworkType = 2;
    KovraRTC::gVideoBandwidthEst = -1;
    Rebuild();
  }

  void TearDown() override {
    // The wrapper goes first, while the views, observer and clock it was given still exist.
    wrapper.reset();
    kovra::profile::SetProfile("{}");
    KovraRTC::gLocalNetworkType = 2;
    KovraRTC::gVideoBandwidthEst = -1;
  }

  // A new wrapper on fresh recording views and an empty profile.
  void Rebuild() {
    // The old wrapper holds the source's address and must be gone before the source is destroyed
    // below.
    wrapper.reset();
    kovra::profile::SetProfile("{}");
    // Destroying and constructing in place empties every recording while the source keeps its
    // address. The transport, statistics, observer and clock are not renewed, so what they hold
    // carries over a Rebuild.
    source.~RecordingVoiceEngineSource();
    new (&source) KovraRTC::RecordingVoiceEngineSource();
    // Packet sizes are in samples: 320 at 16000 Hz is 20 ms, 1024 at 48000 Hz about 21.3 ms.
    const struct {
      int pltype;
      const char* name;
      int plfreq;
      int pacsize;
      int rate;
    } codecs[] = {
        {0, "PCMU", 8000, 160, 64000},        {120, "OPUS", 16000, 320, 16000},
        {121, "OPUSSWB", 32000, 640, 25000},  {122, "OPUSFB", 48000, 960, 64000},
        {82, "RUVA", 16000, 320, 9600},       {85, "QERD", 32000, 640, 18000},
        {83, "SILKWB", 16000, 320, 20000},    {90, "HWAAC", 48000, 1024, 48000},
        {91, "AACLC", 48000, 1024, 64000},    {92, "HEAAC", 48000, 2048, 32000},
        {93, "AACLC_2ch", 48000, 1024, 96000}, {94, "HEAAC_2ch", 48000, 2048, 48000},
    };
    // The fresh source starts without these entries, so they are added again before the wrapper
    // can look at the list.
    for (const auto& c : codecs) source.AddCodec(c.pltype, c.name, c.plfreq, c.pacsize, c.rate);
    wrapper.reset(new kovra::media::AudioEngineWrapper(&observer_, &source));
    // The clock belongs to the wrapper object, so each new one needs it again. The transport and
    // statistics sink are left for the test to register.
    wrapper->setClock(&clock);
  }

  KovraRTC::SimulatedClock clock;
  KovraRTC::RecordingVoiceEngineSource source;
  RecordingAudioTransport transport;
  RecordingJitterStatistics statistics;
  RecordingEngineObserver observer_;
  // Declared last, so it is destroyed before the members it points to.
  std::unique_ptr<kovra::media::AudioEngineWrapper> wrapper;
};
