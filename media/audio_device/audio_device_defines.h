// Types shared by the audio device module, its devices and the voice engine:
// the callback interfaces the module drives and its fixed sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxGuidSize = 128;
static const int kAdmMaxFileNameSize = 512;

// The voice engine's side of the 10 ms contract. Called on the devices'
// capture and render threads.
class AudioTransport {
 public:
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                          uint8_t nBytesPerSample, uint8_t nChannels,
                                          uint32_t samplesPerSec, uint32_t totalDelayMS,
                                          int32_t clockDrift, uint32_t currentMicLevel,
                                          bool keyPressed, uint32_t& newMicLevel) = 0;
  virtual int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                   uint32_t samplesPerSec, void* audioSamples,
                                   uint32_t& nSamplesOut) = 0;
  virtual int32_t LoopbackDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                          uint8_t nBytesPerSample, uint8_t nChannels,
                                          uint32_t samplesPerSec) = 0;
  virtual void OnAudioRoutingChange(int routing) = 0;

 protected:
  virtual ~AudioTransport() {}
};

// A small integer naming the current output route: 3 built-in speakers,
// 0 any other output.
typedef int RoutingMode;

class AudioDeviceObserver {
 public:
  enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
  enum WarningCode { kRecordingWarning = 2, kPlayoutWarning = 3 };
  // One numbering for both, as the relay passes them.
  typedef int EventCode;

  virtual void OnErrorIsReported(const EventCode error) = 0;
  virtual void OnWarningIsReported(const EventCode warning) = 0;
  virtual void OnDeviceChange() = 0;
  virtual void OnDataSourceChange(RoutingMode routing) = 0;

 protected:
  virtual ~AudioDeviceObserver() {}
};

// Filled by no device of this build; kept so the interface has its slots.
struct AudioParameters {
  int sample_rate = 0;
  int channels = 0;
  int frames_per_buffer = 0;
};

}  // namespace KovraRTC
