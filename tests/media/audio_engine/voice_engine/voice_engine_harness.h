// A voice engine on a scripted device and a driven clock, with recorders on
// its outward interfaces: the transport, the observer and the receive path.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"
#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/system/trace/trace.h"
#include "tests/fakes/audio_device_fakes.h"

namespace kovra_test {

// The scripted device with the state the engine asks about: whether it
// records or plays, and whether a microphone and a speaker are there.
class EngineTestDevice : public ScriptedDevice {
 public:
  // The state changes only when the scripted result is 0, so a test can script a failing start and
  // still see Recording() report false. The call is counted either way.
  int32_t StartRecording() override {
    ++calls;
    if (result == 0) recording = true;
    return result;
  }
  int32_t StopRecording() override {
    ++calls;
    ++stop_recording_calls;
    // A failed stop leaves the device recording, as a real one might.
    if (result == 0) recording = false;
    return result;
  }
  int32_t StartPlayout() override {
    ++calls;
    if (result == 0) playing = true;
    return result;
  }
  int32_t StopPlayout() override {
    ++calls;
    if (result == 0) playing = false;
    return result;
  }
  bool Recording() const override { return recording; }
  bool Playing() const override { return playing; }
  int32_t SpeakerIsAvailable(bool& available) override {
    // Availability ignores the scripted result and is not counted in calls, so a test can make
    // starts fail while the speaker still shows as present.
    available = speaker;
    return 0;
  }
  int32_t MicrophoneIsAvailable(bool& available) override {
    available = microphone;
    return 0;
  }

  bool recording = false;
  bool playing = false;
  bool speaker = true;
  bool microphone = true;
  // Counts attempts, including those that fail.
  int stop_recording_calls = 0;
};

struct SentPayload {
  // An own copy, still readable after the send call has returned.
  std::vector<uint8_t> bytes;
  uint32_t payload_type;
  int16_t kind;
  uint32_t timestamp;
};

class RecordingChETransport : public KovraRTC::ChETransport {
 public:
  int SendPacket(const uint8_t* payload, uint16_t length, uint32_t payload_type, int16_t kind,
                 uint32_t timestamp) override {
    // Take the same mutex before reading sent if the engine may still be sending from another
    // thread.
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({std::vector<uint8_t>(payload, payload + length), payload_type, kind, timestamp});
    // The payload is stored before the scripted result is returned, so a test that makes sending
    // fail still finds what was offered.
    return result;
  }
  std::mutex mutex;
  std::vector<SentPayload> sent;
  int result = 0;
};

// Keeps callbacks in arrival order, one list per kind, so the order between, say, an event and an
// error is lost. There is no lock: read the lists when no callback can be running.
class RecordingEngineObserver : public KovraRTC::AudioEngineObserver {
 public:
  void OnEvent(int event) override { events.push_back(event); }
  void OnError(int error) override { errors.push_back(error); }
  void OnWarning(int warning) override { warnings.push_back(warning); }
  void OnDeviceStateChange(const char*, int, int) override {}
  void OnCallInterrupted(bool interrupted) override { interruptions.push_back(interrupted); }
  void OnStatus(unsigned, unsigned) override {}
  void OnSourceChange(int routing) override { sources.push_back(routing); }
  std::vector<int> events, errors, warnings, sources;
  std::vector<bool> interruptions;
};

struct PushedFrame {
  uint32_t uid;
  std::vector<uint8_t> bytes;
  int payload_type;
  uint32_t timestamp;
  uint16_t sequence_number;
  uint8_t noise;
};

class RecordingFrameSink : public KovraRTC::ReceivedFrameSink {
 public:
  // The user id is dropped, so entries from several users cannot be told apart here; PushPayload
  // does keep it.
  int SetOriginalPackSize(uint32_t, int pack_size, int frames, int overlap) override {
    pack_sizes.push_back({pack_size, frames, overlap});
    return 0;
  }
  int32_t PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                      uint16_t sequence_number, uint8_t noise) override {
    pushed.push_back({uid, std::vector<uint8_t>(payload, payload + length), payload_type, timestamp,
                      sequence_number, noise});
    return push_result;
  }
  struct PackSize {
    int pack_size, frames, overlap;
  };
  std::vector<PackSize> pack_sizes;
  std::vector<PushedFrame> pushed;
  // Returned after the frame is stored, so refused frames appear in pushed as well.
  int32_t push_result = 0;
};

// Collects trace lines; the trace must be alive (Trace::CreateTrace) while
// it is installed.
class LineCollector : public KovraRTC::TraceCallback {
 public:
  void Print(KovraRTC::TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(message);
  }
  // Matches any part of a line. It takes the mutex itself, and that mutex is not recursive, so do
  // not call this while holding it.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// One engine; the device module is built over an EngineTestDevice and the
// engine's clock is a simulated one the test advances.
class EngineHarness {
 public:
  EngineHarness() : clock(1000000000) {
    // Kept as a plain pointer so that tests can script the device and read its state; it is valid
    // only while the module lives.
    device = new EngineTestDevice();
    module = KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
        1, KovraRTC::AudioDeviceModule::kPlatformDefaultAudio, device, new ScriptedDevice(),
        new KovraRTC::AudioDeviceUtilityDummy(1));
    // Paired with the Release in the destructor; this reference keeps the module alive for as long
    // as the harness.
    module->AddRef();
    KovraRTC::VoiceEngineEnvironment* environment = new KovraRTC::VoiceEngineEnvironment();
    environment->audio_device = module;
    environment->clock = &clock;
    // Has to happen before Create, which gets the scripted device and the simulated clock only
    // through this config.
    config.Set(environment);
    engine = KovraRTC::AudioEngine::Create(config);
    // The cast is unchecked and relies on Create returning an AudioEngineImpl. It gives tests the
    // concrete class, beyond the public interface.
    impl = static_cast<KovraRTC::AudioEngineImpl*>(engine);
  }
  ~EngineHarness() {
    // The engine goes first, while the module is still referenced. The clock is a member, so it
    // outlives this body and the engine's pointer to it stays good.
    if (engine != nullptr) KovraRTC::AudioEngine::Delete(engine);
    module->Release();
  }

  // The three accessors view the same engine object through different base classes, so a change
  // made through one is visible through the others.
  KovraRTC::ChEBaseImpl& base() { return *impl; }
  KovraRTC::ChECodecImpl& codec() { return *impl; }
  KovraRTC::ChENetworkImpl& network() { return *impl; }

  // Sets the send codec by name and rate from the codec table.
  bool SetSendCodec(const char* name, int rate) {
    for (int i = 0; i < codec().NumOfCodecs(); ++i) {
      KovraRTC::CodecInst inst;
      // The name is compared whole and without regard to case, so OPUS does not match OPUSFB. The
      // first entry with the right name and rate decides: if the engine refuses it, the result is
      // false and later entries are not tried.
      if (codec().GetCodec(i, inst) == 0 && strcasecmp(inst.plname, name) == 0 && inst.plfreq == rate) {
        return codec().SetSendCodec(inst) == 0;
      }
    }
    return false;
  }

  // Stands still until a test advances it. Two harnesses have separate clocks, so a test running
  // both must step both.
  KovraRTC::SimulatedClock clock;
  EngineTestDevice* device;  // owned by the module
  KovraRTC::AudioDeviceModule* module;
  KovraRTC::Config config;
  KovraRTC::AudioEngine* engine = nullptr;
  KovraRTC::AudioEngineImpl* impl = nullptr;
};

}  // namespace kovra_test
