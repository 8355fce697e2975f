/*
 * Converts speaker and microphone volumes between a 0 to 255 scale and the audio device's own
 * range, and forwards the system mute switches to the device. The public instance methods share
 * one pattern: trace the call, require the initialized state, check arguments, then act. Failed
 * checks and device calls leave a code in the shared statistics and return -1. No volume or mute
 * state is kept here, so the device's current and maximum values are asked for again on each call
 * that needs them.
 */
#include "media/audio_engine/voice_engine/ch_e_volume_control_impl.h"

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Serves as both the highest volume a caller may pass and the scale factor in the conversions, so
// changing it shifts the meaning of every volume that goes in or out.
const uint32_t kMaxVolumeLevel = 255;
}  // namespace

// Returns the engine object itself, seen through this interface, or null for a null engine. Each
// non-null result has added a reference to the engine, which the caller has to give back when done
// with the interface.
ChEVolumeControl* ChEVolumeControl::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  // The cast has no run-time check, so the engine passed in has to be an AudioEngineImpl.
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

ChEVolumeControlImpl::ChEVolumeControlImpl(SharedData* shared) : shared_(shared) {
  // TraceId() reads through shared_, which the initializer list has already set. The shared data
  // therefore has to be non-null and ready for use before this constructor runs.
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEVolumeControlImpl::ChEVolumeControlImpl() - ctor");
}

ChEVolumeControlImpl::~ChEVolumeControlImpl() {
  // This trace also goes through shared_, so the shared data must still be alive when this
  // destructor runs.
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEVolumeControlImpl::~ChEVolumeControlImpl() - dtor");
}

int32_t ChEVolumeControlImpl::TraceId() const { return shared_->TraceId(); }

// The operation name becomes the text of the stored error 8026, which tells a maintainer which
// call came too early. Callers return -1 themselves when this gives false.
bool ChEVolumeControlImpl::CheckInitialized(const char* operation) {
  if (shared_->statistics().Initialized()) return true;
  shared_->statistics().SetLastError(8026, kTraceError, operation);
  return false;
}

// The result is always -1, which lets callers record the error and leave in a single return
// statement.
int ChEVolumeControlImpl::Fail(int code, const char* text) {
  shared_->statistics().SetLastError(code, kTraceError, text);
  return -1;
}

int ChEVolumeControlImpl::SetSpeakerVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSpeakerVolume(volume=%u)", volume);
  if (!CheckInitialized("SetSpeakerVolume")) return -1;
  // The range is tested before the device is touched, so a bad argument changes nothing.
  if (volume > kMaxVolumeLevel) return Fail(8005, "SetSpeakerVolume() invalid argument");
  uint32_t max_volume = 0;
  if (shared_->audio_device()->MaxSpeakerVolume(&max_volume) != 0) {
    return Fail(9002, "SetSpeakerVolume() failed to get max volume");
  }
  // Adding half the divisor (127) rounds to the nearest step instead of down. With a device
  // maximum of 100, volume 129 gives (12900 + 127) / 255 = 51, where plain division would give 50.
  // The multiplication has to come before the division, or volumes below 255 would all become 0.
  // The product is 32-bit: a maximum of 65535 gives at most 16711425, which fits.
  const uint32_t device_volume = (volume * max_volume + kMaxVolumeLevel / 2) / kMaxVolumeLevel;
  if (shared_->audio_device()->SetSpeakerVolume(device_volume) != 0) {
    return Fail(9002, "SetSpeakerVolume() failed to set speaker volume");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSpeakerVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeakerVolume()");
  if (!CheckInitialized("GetSpeakerVolume")) return -1;
  uint32_t device_volume = 0;
  uint32_t max_volume = 0;
  if (shared_->audio_device()->SpeakerVolume(&device_volume) != 0) {
    return Fail(9006, "GetSpeakerVolume() unable to get speaker volume");
  }
  if (shared_->audio_device()->MaxSpeakerVolume(&max_volume) != 0) {
    return Fail(9006, "GetSpeakerVolume() unable to get max speaker volume");
  }
  // The reverse conversion, rounded the same way, with a zero maximum reported as 0 to avoid
  // dividing by it. A round trip need not be exact on a coarse device: with a maximum of 100,
  // setting 129 stores 51, which reads back as (13005 + 50) / 100 = 130.
  volume = max_volume == 0 ? 0 : (device_volume * kMaxVolumeLevel + max_volume / 2) / max_volume;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetSpeakerVolume() => volume=%d", volume);
  return 0;
}

int ChEVolumeControlImpl::SetSystemOutputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSystemOutputMute(enabled=%d)", enable);
  if (!CheckInitialized("SetSystemOutputMute")) return -1;
  if (shared_->audio_device()->SetSpeakerMute(enable) != 0) {
    return Fail(9006, "SpeakerMute() unable to Set speaker mute");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSystemOutputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemOutputMute(enabled=?)");
  if (!CheckInitialized("GetSystemOutputMute")) return -1;
  // The device gets the address of the caller's own variable, with no local copy in between.
  if (shared_->audio_device()->SpeakerMute(&enabled) != 0) {
    return Fail(9006, "SpeakerMute() unable to get speaker mute state");
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetSystemOutputMute() => %d", enabled);
  return 0;
}

int ChEVolumeControlImpl::SetMicVolume(unsigned int volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetMicVolume(volume=%u)", volume);
  if (!CheckInitialized("SetMicVolume")) return -1;
  if (volume > kMaxVolumeLevel) return Fail(8005, "SetMicVolume() invalid argument");
  uint32_t max_volume = 0;
  if (shared_->audio_device()->MaxMicrophoneVolume(&max_volume) != 0) {
    return Fail(9002, "SetMicVolume() failed to get max volume");
  }
  // Scaling 255 gives exactly max_volume, so without this branch a device set above its nominal
  // maximum would be turned down. With a maximum of 100 and a level of 120, asking for 255 keeps
  // 120. GetMicVolume() reports such a level as 255, so writing back what was read does not lower
  // it.
  if (volume == kMaxVolumeLevel) {
    // Already at the top (or above it): leave the device as it is.
    uint32_t device_volume = 0;
    if (shared_->audio_device()->MicrophoneVolume(&device_volume) != 0) {
      return Fail(9006, "SetMicVolume() unable to get microphone volume");
    }
    if (device_volume >= max_volume) return 0;
  }
  const uint32_t device_volume = (volume * max_volume + kMaxVolumeLevel / 2) / kMaxVolumeLevel;
  if (shared_->audio_device()->SetMicrophoneVolume(device_volume) != 0) {
    return Fail(9002, "SetMicVolume() failed to set mic volume");
  }
  return 0;
}

int ChEVolumeControlImpl::GetMicVolume(unsigned int& volume) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetMicVolume()");
  if (!CheckInitialized("GetMicVolume")) return -1;
  uint32_t device_volume = 0;
  uint32_t max_volume = 0;
  if (shared_->audio_device()->MicrophoneVolume(&device_volume) != 0) {
    return Fail(9006, "GetMicVolume() unable to get microphone volume");
  }
  if (shared_->audio_device()->MaxMicrophoneVolume(&max_volume) != 0) {
    return Fail(9006, "GetMicVolume() unable to get max microphone volume");
  }
  // Levels at or above the maximum read as 255: with a maximum of 100, a level of 120 would
  // otherwise give 306, outside the scale. The comparison also guards the division, since no
  // unsigned level is below a zero maximum; that case yields 255, unlike GetSpeakerVolume(), which
  // yields 0.
  volume = device_volume < max_volume ? (device_volume * kMaxVolumeLevel + max_volume / 2) / max_volume
                                      : kMaxVolumeLevel;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetMicVolume() => volume=%d", volume);
  return 0;
}

int ChEVolumeControlImpl::SetInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetInputMute(enable=%d)", enable);
  if (!CheckInitialized("SetInputMute")) return -1;
  return 0;
}

int ChEVolumeControlImpl::GetInputMute(bool&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetInputMute(enabled=?)");
  if (!CheckInitialized("GetInputMute")) return -1;
  return 0;
}

// This switch reaches the device's microphone mute; SetInputMute() does not call the device.
int ChEVolumeControlImpl::SetSystemInputMute(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSystemInputMute(enabled=%d)", enable);
  if (!CheckInitialized("SetSystemInputMute")) return -1;
  if (shared_->audio_device()->SetMicrophoneMute(enable) != 0) {
    return Fail(9006, "MicrophoneMute() unable to set microphone mute state");
  }
  return 0;
}

int ChEVolumeControlImpl::GetSystemInputMute(bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSystemInputMute(enabled=?)");
  if (!CheckInitialized("GetSystemInputMute")) return -1;
  if (shared_->audio_device()->MicrophoneMute(&enabled) != 0) {
    return Fail(9006, "MicrophoneMute() unable to get microphone mute state");
  }
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "GetSystemInputMute() => %d", enabled);
  return 0;
}

int ChEVolumeControlImpl::GetSpeechInputLevel(unsigned int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputLevel()");
  if (!CheckInitialized("GetSpeechInputLevel")) return -1;
  // Written only after the initialized check, so a failed call leaves the caller's value alone.
  level = 0;
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevel(unsigned int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechOutputLevel()");
  if (!CheckInitialized("GetSpeechOutputLevel")) return -1;
  return 0;
}

int ChEVolumeControlImpl::GetSpeechInputLevelFullRange(unsigned int& level) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechInputLevelFullRange()");
  if (!CheckInitialized("GetSpeechInputLevelFullRange")) return -1;
  level = 0;
  return 0;
}

int ChEVolumeControlImpl::GetSpeechOutputLevelFullRange(unsigned int&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSpeechOutputLevelFullRange()");
  if (!CheckInitialized("GetSpeechOutputLevelFullRange")) return -1;
  return -1;
}

int ChEVolumeControlImpl::SetChannelOutputVolumeScaling(float scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetChannelOutputVolumeScaling(scaling=%3.2f)", scaling);
  if (!CheckInitialized("SetChannelOutputVolumeScaling")) return -1;
  // Both ends are inclusive: 0.0 and 10.0 pass this test, and a value outside them stores 8005.
  if (scaling < 0.0f || scaling > 10.0f) {
    return Fail(8005, "SetChannelOutputVolumeScaling() invalid parameter");
  }
  return -1;
}

int ChEVolumeControlImpl::GetChannelOutputVolumeScaling(float&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetChannelOutputVolumeScaling()");
  if (!CheckInitialized("GetChannelOutputVolumeScaling")) return -1;
  return -1;
}

int ChEVolumeControlImpl::SetOutputVolumePan(float left, float right) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetOutputVolumePan(left=%2.1f, right=%2.1f)", left, right);
  if (!CheckInitialized("SetOutputVolumePan")) return -1;
  // Starts as false because the query's return value is not examined: if the device leaves the
  // flag unwritten, stereo counts as unsupported.
  bool available = false;
  shared_->audio_device()->StereoPlayoutIsAvailable(&available);
  // Tested ahead of the range, so a bad pan value on a device without stereo playout stores 8040,
  // not 8005.
  if (!available) return Fail(8040, "SetOutputVolumePan() stereo playout not supported");
  if (left < 0.0f || left > 1.0f || right < 0.0f || right > 1.0f) {
    return Fail(8005, "SetOutputVolumePan() invalid parameter");
  }
  return -1;
}

int ChEVolumeControlImpl::GetOutputVolumePan(float&, float&) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetOutputVolumePan()");
  if (!CheckInitialized("GetOutputVolumePan")) return -1;
  // The same false default as in SetOutputVolumePan() applies, so both pan methods treat an
  // unanswered query as no stereo.
  bool available = false;
  shared_->audio_device()->StereoPlayoutIsAvailable(&available);
  if (!available) return Fail(8040, "GetOutputVolumePan() stereo playout not supported");
  return -1;
}

}  // namespace KovraRTC
