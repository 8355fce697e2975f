/*
 * Gives default answers for the optional device calls, so a derived device overrides just those it
 * can serve. The answers are a quiet success, a quiet failure, or a refusal that goes through
 * NotSupported() and leaves a trace. No state is kept here, and output arguments are left as the
 * caller set them.
 */
#include "media/audio_device/audio_device_generic.h"

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Returns the given result so that a caller can trace and answer in one statement. The text goes
// through "%s", so a percent sign in it is not read as a format.
int32_t NotSupported(TraceLevel level, const char* text, int32_t result) {
  Trace::Add(level, kTraceAudioDevice, -1, "%s", text);
  return result;
}
}  // namespace

// These four return 0 without touching the array, so success does not mean a name or type was
// written.
int32_t AudioDeviceGeneric::CurrentPlayoutDeviceName(char*) { return 0; }
int32_t AudioDeviceGeneric::CurrentRecordingDeviceName(char*) { return 0; }
int32_t AudioDeviceGeneric::CurrentPlayoutDeviceType(char*) { return 0; }
int32_t AudioDeviceGeneric::CurrentRecordingDeviceType(char*) { return 0; }
// A derived class that declares its own SetPlayoutDevice() hides this overload unless it adds a
// using-declaration, as AudioDeviceExternal does.
int32_t AudioDeviceGeneric::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) { return -1; }
int32_t AudioDeviceGeneric::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) { return -1; }
int32_t AudioDeviceGeneric::SetAudioDeviceVPIOState(bool) { return -1; }
int32_t AudioDeviceGeneric::SetAudioEarsBack(bool) { return -1; }
// Has no result to report a refusal with; the caller learns of it from the -1 of
// InitLoopbackRecording().
void AudioDeviceGeneric::EnableLoopbackRecording(bool) {}
int32_t AudioDeviceGeneric::InitLoopbackRecording() { return -1; }
int32_t AudioDeviceGeneric::StartLoopbackRecording() { return -1; }
int32_t AudioDeviceGeneric::StopLoopbackRecording() { return -1; }
int32_t AudioDeviceGeneric::SetWaveOutVolume(uint16_t, uint16_t) { return -1; }
int32_t AudioDeviceGeneric::WaveOutVolume(uint16_t&, uint16_t&) const { return -1; }

int32_t AudioDeviceGeneric::SetRecordingSampleRate(const uint32_t) {
  return NotSupported(kTraceError, "Set recording sample rate not supported on this platform", -1);
}
int32_t AudioDeviceGeneric::SetPlayoutSampleRate(const uint32_t) {
  return NotSupported(kTraceError, "Set playout sample rate not supported on this platform", -1);
}
int32_t AudioDeviceGeneric::NotifyLoudspeakerStatus(bool) { return 0; }
int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool) {
  return NotSupported(kTraceError, "Set loudspeaker status not supported on this platform", -1);
}
// The reference stays unwritten, so its value means nothing after the -1.
int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool&) const {
  return NotSupported(kTraceError, "Get loudspeaker status not supported on this platform", -1);
}
int32_t AudioDeviceGeneric::BackupAudioSessionCategory(const char*) { return 0; }
int32_t AudioDeviceGeneric::BackupAudioSessionMode(const char*) { return 0; }
int32_t AudioDeviceGeneric::ResetAudioDevice() {
  return NotSupported(kTraceError, "Reset audio device not supported on this platform", -1);
}
int32_t AudioDeviceGeneric::SoundDeviceControl(uint32_t, const void*, uint32_t, void*,
                                               uint32_t*) {
  return NotSupported(kTraceError, "Sound device control not supported on this platform", -1);
}
// A bool cannot carry an error code, so the helper's result is dropped and the answer is false.
// Each query adds an error-level trace, which matters if it is polled.
bool AudioDeviceGeneric::BuiltInAECIsAvailable() const {
  NotSupported(kTraceError, "Built-in AEC not supported on this platform", -1);
  return false;
}
int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool) {
  return NotSupported(kTraceError, "Built-in AEC not supported on this platform", -1);
}
bool AudioDeviceGeneric::BuiltInAECIsEnabled() const {
  NotSupported(kTraceError, "Built-in AEC not supported on this platform", -1);
  return false;
}
// Unlike the refusals above, the two audio mode calls trace at info level and return 0, so a
// caller that checks for errors carries on.
int32_t AudioDeviceGeneric::SetAudioMode(int) {
  return NotSupported(kTraceInfo, "SetAudioMode not supported on this platform", 0);
}
int32_t AudioDeviceGeneric::GetAudioMode() {
  return NotSupported(kTraceInfo, "GetAudioMode not supported on this platform", 0);
}
// With these defaults a caller that polls for changes sees none. DataSourceChange() leaves the
// route unwritten, so it should be read only after a true result.
bool AudioDeviceGeneric::DeviceChange() const { return false; }
void AudioDeviceGeneric::ClearDeviceChange() {}
bool AudioDeviceGeneric::DataSourceChange(RoutingMode&) { return false; }

}  // namespace KovraRTC
