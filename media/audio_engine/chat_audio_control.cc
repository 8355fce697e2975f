/*
 * Lets callers drive the audio engine through the abstract ChatAudioControl interface, without
 * depending on AudioEngineWrapper. CreateWrapperAudioControl is the single way in: it builds an
 * adapter around an existing wrapper and returns it as the interface type. From then on each call
 * goes straight to the wrapper method of the same name, and its result comes back unchanged. The
 * adapter keeps no state besides the wrapper pointer, so call order, locking and range checks are
 * matters for the wrapper.
 */
#include "media/audio_engine/chat_audio_control.h"

#include "media/audio_engine/audio_engine_wrapper.h"

namespace kovra {
namespace media {

namespace {

// Being in the unnamed namespace, the class cannot be named from other source files, so its shape
// can change without affecting them. The override on each method turns a signature that drifts
// from the interface into a compile error.
class WrapperAudioControl : public ChatAudioControl {
 public:
  // Stores the pointer without testing it, because the factory has already turned null away. New
  // code that constructs the class directly has to keep that rule.
  explicit WrapperAudioControl(AudioEngineWrapper* wrapper) : wrapper_(wrapper) {}

  int restart() override { return wrapper_->restart(); }
  int startCall() override { return wrapper_->startCall(); }
  int stopCall() override { return wrapper_->stopCall(); }
  bool isCalling() override { return wrapper_->isCalling(); }
  int resetUplinkModuleStatus() override { return wrapper_->resetUplinkModuleStatus(); }
  int SwitchServerMode(bool mosaic) override { return wrapper_->SwitchServerMode(mosaic); }
  bool isInited() override { return wrapper_->isInited(); }
  bool isMuted() override { return wrapper_->isMuted(); }
  // A result of 0 does not prove that the codec changed: in audience mode, or once overrideCodec
  // is set, the wrapper returns 0 and keeps the current one.
  int setCodec(int index) override { return wrapper_->setCodec(index); }
  int setCodecByName(const char* name) override { return wrapper_->setCodecByName(name); }
  // Has no result to pass on; its effect is found in the profile, where the codec, packing and DTX
  // setters look up appMode.
  void setAppModeForEngine() override { wrapper_->setAppModeForEngine(); }
  int setClientRole(int role) override { return wrapper_->setClientRole(role); }
  // Out-of-range values select the current packing rather than failing, but in modes without a
  // fixed packing an interleave not below the frame count gives -1.
  int setMultiFrameInterleave(int frames, int interleave) override {
    return wrapper_->setMultiFrameInterleave(frames, interleave);
  }
  int numOfCodecs() override { return wrapper_->numOfCodecs(); }
  // The caller supplies the buffer and its capacity, and both go through as given.
  int getCodecInfo(int index, char* text, int capacity) override {
    return wrapper_->getCodecInfo(index, text, capacity);
  }
  int getJitterBufferMaxMetric() override { return wrapper_->getJitterBufferMaxMetric(); }
  // The answer comes back through the reference, the status through the result. On -1 the
  // reference is left as the caller set it, so it needs a sensible initial value.
  int queryGameSoundStatus(bool& required) override {
    return wrapper_->queryGameSoundStatus(required);
  }
  int setMuteStatus(bool mute) override { return wrapper_->setMuteStatus(mute); }
  // Outside a call this returns -1 although the wrapper has stored the request.
  int setBssStatus(bool on) override { return wrapper_->setBssStatus(on); }
  int setDualMic(bool on) override { return wrapper_->setDualMic(on); }
  int setBweEnable(bool on) override { return wrapper_->setBweEnable(on); }
  int setTransientSuppressorEnable(bool on) override {
    return wrapper_->setTransientSuppressorEnable(on);
  }
  int setIntelligibilityEnable(bool on) override { return wrapper_->setIntelligibilityEnable(on); }
  int setSpeakerCompressionStatus(bool on) override {
    return wrapper_->setSpeakerCompressionStatus(on);
  }
  int setMuteOutput(bool mute) override { return wrapper_->setMuteOutput(mute); }
  int setAudioExternalDevice(bool on) override { return wrapper_->setAudioExternalDevice(on); }
  int setAudioEarsBack(bool on) override { return wrapper_->setAudioEarsBack(on); }
  // The module is a plain number: 1 for echo cancellation, 2 for gain control, 3 for noise
  // suppression.
  int enableAPMmodules(int module, bool on) override {
    return wrapper_->enableAPMmodules(module, on);
  }
  // The interface uses a plain int so that its users need not know the wrapper's enum. The cast
  // keeps the number, so 3 arrives as the enumerator value 3; callers must pass a value the enum
  // can represent.
  int setAudioOutputRouting(int routing) override {
    return wrapper_->setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(routing));
  }
  // Reaches a separate wrapper method that takes the int directly; it does not pass through
  // setAudioOutputRouting above.
  int notifyAudioOutputRouting(int routing) override {
    return wrapper_->notifyAudioOutputRouting(routing);
  }
  // Accepts levels 0 to 10, not decibels; the wrapper doubles them to get the gain.
  int setMicSensitivity(int level) override { return wrapper_->setMicSensitivity(level); }
  int setRecordSignalMultiplier(int percent) override {
    return wrapper_->setRecordSignalMultiplier(percent);
  }
  // Here the value itself is the result, unlike the volume getters below, which fill a reference
  // and return a status.
  int getRecordSignalMultiplier() override { return wrapper_->getRecordSignalMultiplier(); }
  int setPlayoutSignalMultiplier(int percent) override {
    return wrapper_->setPlayoutSignalMultiplier(percent);
  }
  int setRecapStatus(int interval) override { return wrapper_->setRecapStatus(interval); }
  int startRecapPlaying() override { return wrapper_->startRecapPlaying(); }
  int setSpeakersReportStatus(int interval, int smooth) override {
    return wrapper_->setSpeakersReportStatus(interval, smooth);
  }
  // The two jitter values are adjacent ints, so swapping them would still compile; the order is
  // audio first, then video.
  int setExternalJitterInfo(unsigned int uid, int audioJitter, int videoJitter,
                            bool videoReceived) override {
    return wrapper_->setExternalJitterInfo(uid, audioJitter, videoJitter, videoReceived);
  }
  int getSpeakerVolume(unsigned int& volume) override { return wrapper_->getSpeakerVolume(volume); }
  int setSpeakerVolume(unsigned int volume) override { return wrapper_->setSpeakerVolume(volume); }
  int getMicrophoneVolume(unsigned int& volume) override {
    return wrapper_->getMicrophoneVolume(volume);
  }
  int setMicrophoneVolume(unsigned int volume) override {
    return wrapper_->setMicrophoneVolume(volume);
  }
  int startCallRecording(const char* path) override { return wrapper_->startCallRecording(path); }
  int stopCallRecording() override { return wrapper_->stopCallRecording(); }
  int startNearEndRecording(const char* path) override {
    return wrapper_->startNearEndRecording(path);
  }
  int stopNearEndRecording() override { return wrapper_->stopNearEndRecording(); }
  int startFarEndRecording(const char* path) override {
    return wrapper_->startFarEndRecording(path);
  }
  int stopFarEndRecording() override { return wrapper_->stopFarEndRecording(); }
  int startDebugRecording(const char* path) override { return wrapper_->startDebugRecording(path); }
  int stopDebugRecording() override { return wrapper_->stopDebugRecording(); }
  int startRecordIntro(const char* path, int rate, int duration) override {
    return wrapper_->startRecordIntro(path, rate, duration);
  }
  int stopRecordIntro() override { return wrapper_->stopRecordIntro(); }
  int startDecodeRecording(const char* path, int rate) override {
    return wrapper_->startDecodeRecording(path, rate);
  }
  int stopDecodeRecording() override { return wrapper_->stopDecodeRecording(); }
  // The last two flags are both bool and are told apart only by position: publish comes before
  // replace, here and in the wrapper call.
  int startPlayoutFarendAudioFile(const char* path, int repeatCount, bool publish,
                                  bool replace) override {
    return wrapper_->startPlayoutFarendAudioFile(path, repeatCount, publish, replace);
  }
  int stopRenderFarendAudioFile() override { return wrapper_->stopRenderFarendAudioFile(); }
  int pauseRenderFarendAudioFile(bool pause) override {
    return wrapper_->pauseRenderFarendAudioFile(pause);
  }
  int setRenderFarendAudioFileMode(bool replace) override {
    return wrapper_->setRenderFarendAudioFileMode(replace);
  }
  int setRenderFarendAudioFileVolume(int percent) override {
    return wrapper_->setRenderFarendAudioFileVolume(percent);
  }
  int getRenderFarendAudioFileVolume() override {
    return wrapper_->getRenderFarendAudioFileVolume();
  }
  int getRenderFarendAudioFileLengthMs() override {
    return wrapper_->getRenderFarendAudioFileLengthMs();
  }
  int getRenderFarendAudioFilePlayedMs() override {
    return wrapper_->getRenderFarendAudioFilePlayedMs();
  }
  int startPlayoutNearendAudioFile(const char* path, int loopCount) override {
    return wrapper_->startPlayoutNearendAudioFile(path, loopCount);
  }
  int queryUrlFileSampleRate(const char* path) override {
    return wrapper_->queryUrlFileSampleRate(path);
  }
  // The capture and render variants take the same three ints in the same order, so only the method
  // name separates the two directions.
  int setCaptureRawDataFormat(int sampleRate, int channels, int mode) override {
    return wrapper_->setCaptureRawDataFormat(sampleRate, channels, mode);
  }
  int setCaptureRawDataInterval(int samples) override {
    return wrapper_->setCaptureRawDataInterval(samples);
  }
  int setRenderRawDataFormat(int sampleRate, int channels, int mode) override {
    return wrapper_->setRenderRawDataFormat(sampleRate, channels, mode);
  }
  int setRenderRawDataInterval(int samples) override {
    return wrapper_->setRenderRawDataInterval(samples);
  }
  int startMicrophoneTest(int interval) override { return wrapper_->startMicrophoneTest(interval); }
  int stopMicrophoneTest() override { return wrapper_->stopMicrophoneTest(); }
  int startSpeakerTest(const char* path) override { return wrapper_->startSpeakerTest(path); }
  int stopSpeakerTest() override { return wrapper_->stopSpeakerTest(); }
  int setPlayoutDevice(const char* id) override { return wrapper_->setPlayoutDevice(id); }
  int setRecordingDevice(const char* id) override { return wrapper_->setRecordingDevice(id); }
  int getNumOfPlayoutDevices(int& count) override {
    return wrapper_->getNumOfPlayoutDevices(count);
  }
  int getNumOfRecordingDevices(int& count) override {
    return wrapper_->getNumOfRecordingDevices(count);
  }
  // No capacity travels with the two buffers, unlike in getCodecInfo. Their size is an agreement
  // between caller and wrapper that the signature does not express.
  int getPlayoutDeviceName(int index, char* name, char* id) override {
    return wrapper_->getPlayoutDeviceName(index, name, id);
  }
  int getRecordingDeviceName(int index, char* name, char* id) override {
    return wrapper_->getRecordingDeviceName(index, name, id);
  }
  int getCurrentPlayoutDevice(char* id) override { return wrapper_->getCurrentPlayoutDevice(id); }
  int getCurrentRecordingDevice(char* id) override {
    return wrapper_->getCurrentRecordingDevice(id);
  }
  int backupAudioSessionCategory(const char* category) override {
    return wrapper_->backupAudioSessionCategory(category);
  }
  int backupAudioSessionMode(const char* mode) override {
    return wrapper_->backupAudioSessionMode(mode);
  }

 private:
  // Not owned: the class has no destructor that deletes it, so the wrapper must outlive the
  // adapter. The const applies to the pointer, which cannot be redirected, and not to the wrapper
  // it points to.
  AudioEngineWrapper* const wrapper_;
};

}  // namespace

// A null wrapper gives a null result, which callers must check before use. Otherwise each call
// allocates a new adapter that belongs to the caller; two calls with the same wrapper give two
// adapters driving one engine.
ChatAudioControl* CreateWrapperAudioControl(AudioEngineWrapper* wrapper) {
  return wrapper != nullptr ? new WrapperAudioControl(wrapper) : nullptr;
}

}  // namespace media
}  // namespace kovra
