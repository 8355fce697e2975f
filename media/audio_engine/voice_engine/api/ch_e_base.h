// The voice engine's public face: the engine object with its process-wide
// trace settings, the observer through which it reports back, and the base
// view that brings the engine up and down and carries its call operations.
// The operation order of every interface is part of the contract with the
// audio engine wrapper: never reorder, insert or remove one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

class Config;
class ChENetEQ;

// Implemented by the audio engine wrapper; called on the engine's API,
// capture and playout threads.
class AudioEngineObserver {
 public:
  virtual void OnEvent(int event) = 0;
  virtual void OnError(int error) = 0;
  virtual void OnWarning(int warning) = 0;
  virtual void OnDeviceStateChange(const char* device_name, int device_type, int state) = 0;
  virtual void OnCallInterrupted(bool interrupted) = 0;
  virtual void OnStatus(unsigned module, unsigned status) = 0;
  virtual void OnSourceChange(int routing_mode) = 0;

 protected:
  virtual ~AudioEngineObserver() {}
};

// The engine object. Create gives one reference; every interface view taken
// with GetInterface adds one; Delete and every view's Release drop one.
class AudioEngine {
 public:
  static AudioEngine* Create();
  // On the caller's configuration, which must outlive the engine.
  static AudioEngine* Create(const Config& config);
  // false for null; otherwise drops the caller's reference and clears it.
  static bool Delete(AudioEngine*& engine);

  static int SetTraceFilter(unsigned int filter);
  static int SetTraceFile(const char* path, bool add_file_counter = false);
  static int SetTraceCallback(TraceCallback* callback);

 protected:
  AudioEngine() {}
  virtual ~AudioEngine() {}
};

// Created by GetAudioEngine; the wrapper reads it to tell engines apart.
extern int32_t gChatEngineInstanceCounter;

// Creates an engine on config (the flag is kept for the wrapper's call
// shape and changes nothing), adds one reference for the caller and counts
// it in gChatEngineInstanceCounter.
AudioEngine* GetAudioEngine(const Config* config, bool flag);

enum OnHoldModes { kHoldSendAndPlay = 0, kHoldSendOnly = 1, kHoldPlayOnly = 2 };

enum NetEqModes { kNetEqDefault = 0, kNetEqStreaming = 1, kNetEqFax = 2, kNetEqOff = 3 };

class ChEBase {
 public:
  static ChEBase* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int RegisterAudioEngineObserver(AudioEngineObserver& observer) = 0;
  virtual int DeRegisterAudioEngineObserver() = 0;
  virtual int Init(bool flag = false) = 0;
  virtual int Terminate() = 0;
  virtual int StartReceive() = 0;
  virtual int StopReceive() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual int StartSend() = 0;
  virtual int StopSend() = 0;
  virtual int QueryLoudspeakerStatus(int* route) = 0;
  virtual int SetDualChannelProcessing(bool enable) = 0;
  virtual int InitHWTest(bool enable) = 0;
  virtual int TerminateTest() = 0;
  virtual int StartTestSend(int mode) = 0;
  virtual int StopTestSend() = 0;
  virtual int StartTestPlayout(const char* path, int mode) = 0;
  virtual int StopTestPlayout(bool flag) = 0;
  // The version text into buffer (capacity bytes, the NUL included): -1
  // with last error 8005 for a null or too small buffer.
  virtual int GetVersion(char* buffer, size_t capacity) = 0;
  virtual int LastError() = 0;
  virtual int SetOnHoldStatus(bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
  virtual int GetOnHoldStatus(bool& enabled, OnHoldModes& mode) = 0;
  virtual int StartRecapPlaying() = 0;
  virtual int StopRecapPlaying() = 0;
  virtual int ClearCodecInternalBuffer() = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int SetRecapFunctionEnable(int value) = 0;
  virtual int SetVolumeReportEnable(int interval_ms, int smoothing) = 0;
  virtual int StartFileAsInput(const char* path) = 0;
  virtual int ReStartFileAsInput() = 0;
  virtual int StartRecordIntro(const char* path, int a, int b) = 0;
  virtual int StopRecordIntro() = 0;
  virtual int StartRenderFarendAudioFile(const char* path, int repeat_count, bool publish,
                                         bool replace) = 0;
  virtual int StopRenderFarendAudioFile() = 0;
  virtual int PauseRenderFarendAudioFile(bool pause) = 0;
  virtual int SetRenderFarendAudioFileMode(bool replace) = 0;
  virtual int SetRenderFarendAudioFileVolume(int percent) = 0;
  virtual int GetRenderFarendAudioFileVolume() = 0;
  virtual int GetRenderFarendAudioFileLengthMs() = 0;
  virtual int GetRenderFarendAudioFilePlayedMs() = 0;
  virtual int StoreFarendAudioFileState() = 0;
  virtual int RestoreFarendAudioFileState() = 0;
  virtual int StartCallRecording(const char* path) = 0;
  virtual int StopCallRecording() = 0;
  virtual int StartNearEndRecording(const char* path) = 0;
  virtual int StopNearEndRecording() = 0;
  virtual int StartFarEndRecording(const char* path) = 0;
  virtual int StopFarEndRecording() = 0;
  virtual int SetPlayoutSignalMultiplier(int percent) = 0;
  virtual int SetCaptureRawDataFormat(int sample_rate, int channels, int mode) = 0;
  virtual int SetCaptureRawDataInterval(int samples_per_call) = 0;
  virtual int SetRenderRawDataFormat(int sample_rate, int channels, int mode) = 0;
  virtual int SetRenderRawDataInterval(int samples_per_call) = 0;
  virtual int QueryUrlFileSampleRate(const char* path, int& rate) = 0;
  virtual int EnableStereoPlayout(bool enable) = 0;
  virtual int SetMultiFrameInterleave(int frames, int overlap) = 0;
  virtual int SetNetEQPlayoutMode(NetEqModes mode) = 0;
  virtual int GetNetEQPlayoutMode(NetEqModes& mode) = 0;
  virtual int SetNetEQMaximumPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int SetNetEQMinimumPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) = 0;
  virtual int setMuteStatus(bool mute) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetMuteOutput(bool mute) = 0;
  virtual int NotifyPlayoutDevice(const char* name) = 0;
  virtual int NotifyRecordingDevice(const char* name) = 0;
  virtual int GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) = 0;
  virtual int registerJitterStatisticsCallBack(ChENetEQ& statistics) = 0;
  virtual int deRegisterJitterStatisticsCallBack() = 0;

 protected:
  virtual ~ChEBase() {}
};

}  // namespace KovraRTC
