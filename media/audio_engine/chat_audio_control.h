// The audio engine operations the "che." parameter keys reach. The media
// engine's own implementation forwards to its AudioEngineWrapper; tests
// put a recording fake in its place to see which call a key makes.
#pragma once

namespace kovra {
namespace media {

class AudioEngineWrapper;

class ChatAudioControl {
 public:
  // Virtual because ChatEngine deletes its control through a pointer to this base type.
  virtual ~ChatAudioControl() {}

  // Lifecycle and call.
  virtual bool isInited() = 0;
  // The stereo and "che.audio.codec.hq" keys call this after merging into the profile when
  // isInited() is true; before that they call setCodec(-1) instead. "che.audio.restart" calls it
  // directly.
  virtual int restart() = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual bool isCalling() = 0;
  // Follows stopCall when "che.disable.audio" ends a running call. The key reports stopCall's
  // result, not this one.
  virtual int resetUplinkModuleStatus() = 0;
  virtual int SwitchServerMode(bool mosaic) = 0;
  virtual bool isMuted() = 0;

  // Codec and mode.
  virtual int setCodec(int index) = 0;
  // Besides names given by the caller, this receives "QERD" when a specified codec is withdrawn
  // and whenever the alternative mode is switched.
  virtual int setCodecByName(const char* name) = 0;
  virtual void setAppModeForEngine() = 0;
  // Receives the engine mode of "che.engine_mode", a number from 0 to 4, and not the
  // applicationMode derived from it.
  virtual int setClientRole(int role) = 0;
  // The keys change one number at a time and pass -1 for the other, so an implementation has to
  // accept -1 in either place.
  virtual int setMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int numOfCodecs() = 0;
  // A negative result makes the reader leave this index out and go on with the next one. The
  // reader passes a buffer of 256 bytes.
  virtual int getCodecInfo(int index, char* text, int capacity) = 0;
  virtual int getJitterBufferMaxMetric() = 0;
  virtual int queryGameSoundStatus(bool& required) = 0;

  // Switches.
  virtual int setMuteStatus(bool mute) = 0;
  virtual int setBssStatus(bool on) = 0;
  virtual int setDualMic(bool on) = 0;
  virtual int setBweEnable(bool on) = 0;
  virtual int setTransientSuppressorEnable(bool on) = 0;
  virtual int setIntelligibilityEnable(bool on) = 0;
  virtual int setSpeakerCompressionStatus(bool on) = 0;
  virtual int setMuteOutput(bool mute) = 0;
  virtual int setAudioExternalDevice(bool on) = 0;
  virtual int setAudioEarsBack(bool on) = 0;
  // The keys pass module 1 for "aecOn", 2 for "agcOn" and 3 for "nsOn".
  virtual int enableAPMmodules(int module, bool on) = 0;

  // Routing, levels, volumes.
  virtual int setAudioOutputRouting(int routing) = 0;
  virtual int notifyAudioOutputRouting(int routing) = 0;
  virtual int setMicSensitivity(int level) = 0;
  virtual int setRecordSignalMultiplier(int percent) = 0;
  // A negative result from this getter, or from the file volume, length and position getters
  // below, is reported to the key's caller as an invalid request.
  virtual int getRecordSignalMultiplier() = 0;
  virtual int setPlayoutSignalMultiplier(int percent) = 0;
  virtual int setRecapStatus(int interval) = 0;
  virtual int startRecapPlaying() = 0;
  // The key lets through an interval of 0 or more and a smooth value from 0 to 10.
  virtual int setSpeakersReportStatus(int interval, int smooth) = 0;
  virtual int setExternalJitterInfo(unsigned int uid, int audioJitter, int videoJitter,
                                    bool videoReceived) = 0;
  // Writes the volume and returns 0. On another result the key's reader ignores what was written
  // and reports "0".
  virtual int getSpeakerVolume(unsigned int& volume) = 0;
  virtual int setSpeakerVolume(unsigned int volume) = 0;
  virtual int getMicrophoneVolume(unsigned int& volume) = 0;
  virtual int setMicrophoneVolume(unsigned int volume) = 0;

  // Recordings and files.
  virtual int startCallRecording(const char* path) = 0;
  virtual int stopCallRecording() = 0;
  virtual int startNearEndRecording(const char* path) = 0;
  virtual int stopNearEndRecording() = 0;
  virtual int startFarEndRecording(const char* path) = 0;
  virtual int stopFarEndRecording() = 0;
  virtual int startDebugRecording(const char* path) = 0;
  virtual int stopDebugRecording() = 0;
  virtual int startRecordIntro(const char* path, int rate, int duration) = 0;
  virtual int stopRecordIntro() = 0;
  virtual int startDecodeRecording(const char* path, int rate) = 0;
  virtual int stopDecodeRecording() = 0;
  // The string form of the key passes repeatCount -1, publish true and replace false; the object
  // form takes them from its members, with publish as the opposite of "loopback".
  virtual int startPlayoutFarendAudioFile(const char* path, int repeatCount, bool publish,
                                          bool replace) = 0;
  virtual int stopRenderFarendAudioFile() = 0;
  virtual int pauseRenderFarendAudioFile(bool pause) = 0;
  virtual int setRenderFarendAudioFileMode(bool replace) = 0;
  virtual int setRenderFarendAudioFileVolume(int percent) = 0;
  virtual int getRenderFarendAudioFileVolume() = 0;
  virtual int getRenderFarendAudioFileLengthMs() = 0;
  virtual int getRenderFarendAudioFilePlayedMs() = 0;
  virtual int startPlayoutNearendAudioFile(const char* path, int loopCount) = 0;
  virtual int queryUrlFileSampleRate(const char* path) = 0;

  // Raw data relay.
  virtual int setCaptureRawDataFormat(int sampleRate, int channels, int mode) = 0;
  virtual int setCaptureRawDataInterval(int samples) = 0;
  virtual int setRenderRawDataFormat(int sampleRate, int channels, int mode) = 0;
  virtual int setRenderRawDataInterval(int samples) = 0;

  // Devices and tests.
  virtual int startMicrophoneTest(int interval) = 0;
  virtual int stopMicrophoneTest() = 0;
  virtual int startSpeakerTest(const char* path) = 0;
  virtual int stopSpeakerTest() = 0;
  virtual int setPlayoutDevice(const char* id) = 0;
  virtual int setRecordingDevice(const char* id) = 0;
  // The count is used only when the result is 0; a count of 0 is a valid answer.
  virtual int getNumOfPlayoutDevices(int& count) = 0;
  virtual int getNumOfRecordingDevices(int& count) = 0;
  // Name and id buffers of 128 bytes.
  virtual int getPlayoutDeviceName(int index, char* name, char* id) = 0;
  // The callers clear both buffers first and put a terminator in the last byte afterwards, so a
  // text that fills its buffer is cut to 127 characters.
  virtual int getRecordingDeviceName(int index, char* name, char* id) = 0;
  virtual int getCurrentPlayoutDevice(char* id) = 0;
  virtual int getCurrentRecordingDevice(char* id) = 0;
  virtual int backupAudioSessionCategory(const char* category) = 0;
  virtual int backupAudioSessionMode(const char* mode) = 0;
};

// The control over a real wrapper (not owned; it must outlive the result).
ChatAudioControl* CreateWrapperAudioControl(AudioEngineWrapper* wrapper);

}  // namespace media
}  // namespace kovra
