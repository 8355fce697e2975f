// The Linux device against a real PulseAudio daemon of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_defines.h"
#include "media/audio_device/hal/pulse_audio_hal.h"
#include "media/base/system/trace/trace.h"
#include "tests/fakes/audio_device_fakes.h"
#include "tests/media/audio_device/pulse_test_daemon.h"
#include "tests/support/test_paths.h"

using KovraRTC::AudioDeviceModule;
using kovra_test::PulseTestDaemon;

namespace {

// Plays a continuous tone into every playout block.
class ToneTransport : public kovra_test::RecordingTransport {
 public:
  ToneTransport(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {}
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t samplesPerSec,
                           void* audioSamples, uint32_t& nSamplesOut) override {
    int16_t* out = static_cast<int16_t*>(audioSamples);
    for (uint32_t i = 0; i < nSamples; ++i) {
      const int16_t v = static_cast<int16_t>(
          std::lrint(amplitude_ * 32767.0 * std::sin(2 * M_PI * hz_ * static_cast<double>(n_) / samplesPerSec)));
      ++n_;
      for (uint8_t c = 0; c < nChannels; ++c) out[i * nChannels + c] = v;
    }
    nSamplesOut = nSamples;
    ++played;
    return 0;
  }
  std::atomic<int> played{0};

 private:
  double hz_;
  double amplitude_;
  uint64_t n_ = 0;
};

class CountingTraceCallback : public KovraRTC::TraceCallback {
 public:
  void Print(KovraRTC::TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (strstr(message, "not reachable") != nullptr) lines.push_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Records what the server's I/O callbacks hand over: frames and the times
// each cycle carries. Playout cycles are filled with silence.
class CycleRecorder : public KovraRTC::hal::IoProc {
 public:
  struct Cycle {
    uint64_t now_ns;
    uint64_t time_ns;  // input or output time
    uint32_t frames;
  };
  void OnIo(KovraRTC::hal::DeviceId, const KovraRTC::hal::IoCycle& cycle) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (cycle.input != nullptr) cycles.push_back({cycle.now_ns, cycle.input_time_ns, cycle.input_frames});
    if (cycle.output != nullptr) {
      std::fill(cycle.output, cycle.output + static_cast<size_t>(cycle.output_frames) * cycle.output_channels, 0.0f);
      cycles.push_back({cycle.now_ns, cycle.output_time_ns, cycle.output_frames});
    }
  }
  std::mutex mutex;
  std::vector<Cycle> cycles;
};

class PulseDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!daemon_.Start(&why)) GTEST_SKIP() << "no test sound server: " << why;
    module_ = KovraRTC::CreateAudioDeviceModule(0, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(nullptr, module_);
    module_->AddRef();
    module_->RegisterEventObserver(&observer_);
  }
  void TearDown() override {
    if (module_ != nullptr) {
      module_->StopRecording();
      module_->StopPlayout();
      module_->Terminate();
      module_->RegisterAudioCallback(nullptr);
      module_->Release();
    }
    daemon_.Stop();
  }

  // Playout to the first speaker and capture from the first microphone,
  // both through transport.
  void StartBothWays(KovraRTC::AudioTransport* transport) {
    module_->RegisterAudioCallback(transport);
    ASSERT_EQ(0, module_->Init());
    ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, module_->InitPlayout());
    ASSERT_EQ(0, module_->InitRecording());
    ASSERT_EQ(0, module_->StartPlayout());
    ASSERT_EQ(0, module_->StartRecording());
  }

  // Runs the relay until the observer has seen the error or 5 s passed.
  bool WaitForError(int code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      module_->Process();
      for (int e : observer_.errors) {
        if (e == code) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::set<std::string> PactlIndexes(const char* what) {
    std::istringstream in(daemon_.Run(std::string("pactl list short ") + what));
    std::set<std::string> indexes;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) indexes.insert(line.substr(0, line.find('\t')));
    }
    return indexes;
  }

  PulseTestDaemon daemon_;
  kovra_test::RecordingTransport transport_;  // outlives the module's streams
  AudioDeviceModule* module_ = nullptr;
  kovra_test::RecordingObserver observer_;
};

TEST_F(PulseDaemonTest, DeviceListsEqualTheServersLists) {
  ASSERT_EQ(0, module_->Init());
  const std::set<std::string> sinks = PactlIndexes("sinks");
  const std::set<std::string> sources = PactlIndexes("sources");
  ASSERT_EQ(3u, sinks.size());
  ASSERT_EQ(4u, sources.size());  // three monitors and the pipe
  ASSERT_EQ(static_cast<int>(sinks.size()), module_->PlayoutDevices());
  ASSERT_EQ(static_cast<int>(sources.size()), module_->RecordingDevices());
  std::set<std::string> ours;
  char name[128];
  char guid[128];
  for (uint16_t i = 0; i < sinks.size(); ++i) {
    ASSERT_EQ(0, module_->PlayoutDeviceName(i, name, guid));
    if (i == 0) {
      EXPECT_STREQ("default (spk)", name);
    }
    ours.insert(guid);
  }
  EXPECT_EQ(sinks, ours);
  ours.clear();
  for (uint16_t i = 0; i < sources.size(); ++i) {
    ASSERT_EQ(0, module_->RecordingDeviceName(i, name, guid));
    if (i == 0) {
      EXPECT_STREQ("default (Monitor of mic)", name);
    }
    ours.insert(guid);
  }
  EXPECT_EQ(sources, ours);
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  char type[128];
  ASSERT_EQ(0, module_->CurrentPlayoutDeviceType(type));
  EXPECT_STREQ("Virtual", type);
}

// The module's lists are read from a snapshot that the server's change
// notices keep current: a sink added, a default changed and a sink removed
// after Init all show.
TEST_F(PulseDaemonTest, ListsFollowTheServersChanges) {
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(3, module_->PlayoutDevices());
  const std::string moduleIndex =
      daemon_.Run("pactl load-module module-null-sink sink_name=late sink_properties=device.description=late");
  ASSERT_FALSE(moduleIndex.empty());
  auto waitFor = [](const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return pred();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  EXPECT_TRUE(waitFor([&] { return module_->PlayoutDevices() == 4; })) << module_->PlayoutDevices();
  daemon_.Run("pactl set-default-sink late");
  char name[128];
  char guid[128];
  EXPECT_TRUE(waitFor([&] {
    return module_->PlayoutDeviceName(0, name, guid) == 0 && std::string(name) == "default (late)";
  })) << name;
  daemon_.Run("pactl unload-module " + moduleIndex);
  EXPECT_TRUE(waitFor([&] { return module_->PlayoutDevices() == 3; })) << module_->PlayoutDevices();
}

TEST_F(PulseDaemonTest, SpeakerVolume128ReadsHalfInPactl) {
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->InitSpeaker());
  ASSERT_EQ(0, module_->SetSpeakerVolume(128));
  const std::string out = daemon_.Run("pactl get-sink-volume spk");
  EXPECT_NE(std::string::npos, out.find(" 50% ")) << out;
  EXPECT_EQ(-1, module_->SetSpeakerVolume(256));
  EXPECT_NE(std::string::npos, daemon_.Run("pactl get-sink-volume spk").find(" 50% "));
  uint32_t v = 0;
  ASSERT_EQ(0, module_->SpeakerVolume(&v));
  EXPECT_EQ(128u, v);
}

TEST_F(PulseDaemonTest, ToneReachesTheSinkMonitor) {
  if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ToneTransport tone(1000, 0.5);  // -6 dBFS
  module_->RegisterAudioCallback(&tone);
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->InitPlayout());
  ASSERT_EQ(0, module_->StartPlayout());
  const std::string raw = daemon_.dir() + "/monitor.raw";
  // A short latency makes the null sink render in small steps.
  daemon_.Run("timeout 3 parec --latency-msec=20 -d spk.monitor --format=s16le --rate=48000 --channels=1 --raw > '" +
              raw + "'");
  ASSERT_EQ(0, module_->StopPlayout());
  EXPECT_GT(tone.played.load(), 20);
  // Measured per 100 ms window and the median taken: on a loaded machine the
  // null sink may skip a few milliseconds now and then, which lowers the RMS
  // of the window it falls in but not the level the device played.
  std::vector<std::pair<double, std::string>> windows;  // RMS dB, sox's report
  for (int k = 0; k < 20; ++k) {
    const std::string stat =
        daemon_.Run("sox -t raw -r 48000 -e signed -b 16 -c 1 '" + raw + "' -n trim " +
                    std::to_string(0.3 + 0.1 * k) + " 0.1 stat 2>&1");
    std::smatch m;
    if (!std::regex_search(stat, m, std::regex("RMS\\s+amplitude:\\s+([0-9.]+)"))) continue;
    const double rms = std::stod(m[1]);
    if (rms > 0) windows.emplace_back(20 * std::log10(rms), stat);
  }
  ASSERT_GE(windows.size(), 5u) << "the recording is shorter than 0.8 s";
  std::sort(windows.begin(), windows.end());
  const auto& median = windows[windows.size() / 2];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(median.second, m, std::regex("Rough\\s+frequency:\\s+([0-9.]+)")))
      << median.second;
  EXPECT_NEAR(1000.0, std::stod(m[1]), 5.0) << median.second;
  EXPECT_NEAR(20 * std::log10(0.5 / std::sqrt(2.0)), median.first, 0.5) << median.second;
}

// The streams refresh their timing from the server themselves now and then
// (not after every write): playout cycles still know how far ahead they
// play, and both directions move audio at the device's pace without gaps.
TEST_F(PulseDaemonTest, StreamsKeepRealTimePaceAndKnowTheirLatency) {
  using namespace KovraRTC::hal;
  std::unique_ptr<AudioHal> hal(CreatePulseAudioHal());
  ASSERT_EQ(0, hal->Connect()) << hal->LastErrorText();
  DeviceId out = 0;
  DeviceId in = 0;
  ASSERT_EQ(0, hal->GetDefaultDevice(kScopeOutput, &out));  // spk, 48 kHz stereo
  ASSERT_EQ(0, hal->GetDefaultDevice(kScopeInput, &in));    // mic.monitor, 48 kHz mono
  StreamFormat outFormat;
  StreamFormat inFormat;
  ASSERT_EQ(0, hal->GetStreamFormat(out, kScopeOutput, &outFormat));
  ASSERT_EQ(0, hal->GetStreamFormat(in, kScopeInput, &inFormat));
  // The 20 ms I/O buffers of the device.
  ASSERT_EQ(0, hal->SetBufferSize(out, kScopeOutput, 4 * outFormat.channels * static_cast<uint32_t>(outFormat.sample_rate) / 50));
  ASSERT_EQ(0, hal->SetBufferSize(in, kScopeInput, 4 * inFormat.channels * static_cast<uint32_t>(inFormat.sample_rate) / 50));
  CycleRecorder playout;
  CycleRecorder capture;
  IoProcId outProc = 0;
  IoProcId inProc = 0;
  ASSERT_EQ(0, hal->CreateIoProc(out, kScopeOutput, &playout, &outProc));
  ASSERT_EQ(0, hal->CreateIoProc(in, kScopeInput, &capture, &inProc));
  ASSERT_EQ(0, hal->StartIo(out, outProc));
  ASSERT_EQ(0, hal->StartIo(in, inProc));
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  ASSERT_EQ(0, hal->StopIo(in, inProc));
  ASSERT_EQ(0, hal->StopIo(out, outProc));
  hal->DestroyIoProc(in, inProc);
  hal->DestroyIoProc(out, outProc);

  for (CycleRecorder* r : {&playout, &capture}) {
    const bool isOut = r == &playout;
    const uint32_t rate = isOut ? static_cast<uint32_t>(outFormat.sample_rate) : static_cast<uint32_t>(inFormat.sample_rate);
    std::lock_guard<std::mutex> lock(r->mutex);
    ASSERT_FALSE(r->cycles.empty()) << (isOut ? "playout" : "capture");
    // The last second before the stop: a fresh server may take a moment
    // before a new playout stream runs, so the start is not counted. Lost
    // or repeated pieces would show in the pace.
    const uint64_t windowStart = r->cycles.back().now_ns - 1000000000ull;
    uint64_t frames = 0;
    size_t late = 0;
    size_t bounded = 0;
    size_t ahead = 0;
    for (const auto& c : r->cycles) {
      if (c.now_ns <= windowStart) continue;
      frames += c.frames;
      ++late;
      if (isOut) {
        // Plays ahead of now by about the 20 ms asked for, not by more than
        // a few buffers. A cycle just after an underrun (a loaded machine)
        // truly has nothing queued and may read no latency at all.
        if (c.time_ns >= c.now_ns && c.time_ns - c.now_ns < 200000000ull) ++bounded;
        if (c.time_ns > c.now_ns) ++ahead;
      } else {
        if (c.time_ns <= c.now_ns && c.now_ns - c.time_ns < 200000000ull) ++bounded;
        ++ahead;
      }
    }
    EXPECT_GT(frames, 0.8 * rate) << (isOut ? "playout" : "capture");
    EXPECT_LT(frames, 1.2 * rate) << (isOut ? "playout" : "capture");
    ASSERT_GT(late, 10u) << (isOut ? "playout" : "capture");
    EXPECT_EQ(late, bounded) << (isOut ? "playout" : "capture");
    EXPECT_GE(ahead * 10, late * 9) << ahead << " of " << late << (isOut ? " playout" : " capture")
                                    << " cycles know how far ahead they play";
  }
}

TEST_F(PulseDaemonTest, SpeechPlayedIntoTheMicReachesTheTransport) {
  if (system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  const std::string dir = daemon_.dir();
  ASSERT_EQ("", daemon_.Run(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/audio/make_speech.sh '" + dir +
                            "/speech.wav' 2>&1"));
  daemon_.Run("sox '" + dir + "/speech.wav' -t raw -r 32000 -e signed -b 16 -c 1 '" + dir + "/ref.raw'");
  kovra_test::RecordingTransport transport;
  module_->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));  // the monitor of "mic"
  ASSERT_EQ(0, module_->InitRecording());
  ASSERT_EQ(0, module_->StartRecording());
  ASSERT_TRUE(transport.WaitForRecorded(5));
  // paplay's own stream keeps 100 ms queued: on a loaded machine a shorter
  // queue underruns, and the server plays silence into the speech.
  daemon_.Run("paplay --latency-msec=100 -d mic '" + dir + "/speech.wav'");
  const size_t after = transport.RecordedCount();
  ASSERT_TRUE(transport.WaitForRecorded(after + 30));  // the tail of the speech
  ASSERT_EQ(0, module_->StopRecording());
  {
    std::lock_guard<std::mutex> lock(transport.mutex);
    FILE* f = fopen((dir + "/rec.raw").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (auto& b : transport.recorded) {
      ASSERT_EQ(32000u, b.rate);
      ASSERT_EQ(1, b.channels);
      fwrite(b.samples.data(), sizeof(int16_t), b.samples.size(), f);
    }
    fclose(f);
  }
  const std::string score = daemon_.Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                        "/tests/media/audio_device/xcorr.py '" + dir + "/ref.raw' '" + dir +
                                        "/rec.raw' 32000 2>&1");
  char* end = nullptr;
  const double similarity = strtod(score.c_str(), &end);
  ASSERT_NE(score.c_str(), end) << "xcorr.py: " << score;
  EXPECT_GT(similarity, 0.9) << score;
}

// An idle null sink lists its largest latency (2 s); once our streams are
// connected it runs at their short target. The delays the device reports
// (what audio/video sync and the echo canceller are told) are the streams'
// own, not that idle figure added on top.
TEST_F(PulseDaemonTest, DelaysAreTheStreamsNotTheIdleSinksListedLatency) {
  const std::string listed = daemon_.Run("pactl list sinks");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed, m, std::regex("Latency: ([0-9]+) usec"))) << listed;
  const long idle_ms = std::stol(m[1]) / 1000;
  ASSERT_GE(idle_ms, 1000) << "the idle null sink no longer lists a large latency: " << listed;

  StartBothWays(&transport_);
  ASSERT_TRUE(transport_.WaitForPlayRequests(50));
  ASSERT_TRUE(transport_.WaitForRecorded(50));
  uint16_t playout = 0;
  uint16_t recording = 0;
  ASSERT_EQ(0, module_->PlayoutDelay(&playout));
  ASSERT_EQ(0, module_->RecordingDelay(&recording));
  // Playout: 20 ms of stream buffer, up to 30 ms in our own ring and the
  // server's scheduling on a loaded machine.
  EXPECT_GT(playout, 0);
  EXPECT_LT(playout, 300);
  // Capture from the idle sink's monitor comes in the server's own larger
  // steps, whatever it reports for the stream; never the idle figure on top.
  EXPECT_LT(recording, idle_ms);
}

TEST_F(PulseDaemonTest, UnloadingThePlayingSinkIsAPlayoutError) {
  const std::string moduleIndex =
      daemon_.Run("pactl load-module module-null-sink sink_name=gone sink_properties=device.description=gone");
  ASSERT_FALSE(moduleIndex.empty());
  ToneTransport tone(440, 0.1);
  module_->RegisterAudioCallback(&tone);
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice("gone"));
  ASSERT_EQ(0, module_->InitPlayout());
  ASSERT_EQ(0, module_->StartPlayout());
  daemon_.Run("pactl unload-module " + moduleIndex);
  EXPECT_TRUE(WaitForError(KovraRTC::AudioDeviceObserver::kPlayoutError));
  EXPECT_EQ(0, module_->StopPlayout());
}

TEST_F(PulseDaemonTest, DaemonKilledMidCallIsAnErrorBothWays) {
  kovra_test::RecordingTransport transport;
  StartBothWays(&transport);
  ASSERT_TRUE(transport.WaitForRecorded(10));
  daemon_.Kill();
  EXPECT_TRUE(WaitForError(KovraRTC::AudioDeviceObserver::kPlayoutError));
  EXPECT_TRUE(WaitForError(KovraRTC::AudioDeviceObserver::kRecordingError));
  EXPECT_EQ(0, module_->StopRecording());
  EXPECT_EQ(0, module_->StopPlayout());
}

TEST_F(PulseDaemonTest, MissingSocketIsOneErrorLineAndTheDoNothingDevice) {
  CountingTraceCallback lines;
  KovraRTC::Trace::CreateTrace();
  KovraRTC::Trace::SetTraceCallback(&lines);
  setenv("PULSE_SERVER", ("unix:" + daemon_.dir() + "/no-such-socket").c_str(), 1);
  AudioDeviceModule* m = KovraRTC::CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio);
  m->AddRef();
  EXPECT_EQ(0, m->Init());
  EXPECT_EQ(1008, m->InitPlayout());
  EXPECT_EQ(-1, m->PlayoutDevices());
  KovraRTC::Trace::Flush();
  {
    std::lock_guard<std::mutex> lock(lines.mutex);
    ASSERT_EQ(1u, lines.lines.size());
    EXPECT_NE(std::string::npos, lines.lines[0].find("no-such-socket")) << lines.lines[0];
  }
  // A later Init that reaches a server works.
  EXPECT_EQ(0, m->Terminate());
  setenv("PULSE_SERVER", daemon_.server().c_str(), 1);
  EXPECT_EQ(0, m->Init());
  EXPECT_EQ(3, m->PlayoutDevices());
  m->Release();
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
}

}  // namespace
