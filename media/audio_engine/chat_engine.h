// The media engine as the engine core sees it: one object over the audio
// engine wrapper, the video engine and the large-group streaming object. It
// holds no media logic of its own; parameter keys go through
// ChatEngineParameterHelper. Driven from one thread of the engine core's
// adapter at a time; it takes no lock.
#pragma once

#include "media/chat_engine_api/i_chat_engine.h"

namespace kovra {
namespace media {

class AudioEngineWrapper;
class ChatAudioControl;
class ChatVideoEngine;
class GroupConfStreaming;

class ChatEngine final : public IChatEngine {
 public:
  ChatEngine();

  ChatEngine(const ChatEngine&) = delete;
  ChatEngine& operator=(const ChatEngine&) = delete;

  void release() override;
  int init(IChatEngineObserver* observer) override;
  // -1 when called a second time or before init, -2 when no video engine
  // can be made.
  int initVideo() override;
  int terminate() override;
  int startCall() override;
  int stopCall() override;
  bool isCalling() override;
  // Always -1: parameters reach the engine through the typed setters.
  int setParameters(const char* parameters) override;
  int getParameters(const char* request, char* out, size_t* length) override;
  IAudioEngine* getAudioEngine() override;
  IVideoEngine* getVideoEngine() override;
  int getEngineEvents(ChatEngineEventData& data) override;
  int setBoolParameter(const char* key, bool value) override;
  int setIntParameter(const char* key, int value) override;
  int setNumberParameter(const char* key, double value) override;
  int setStringParameter(const char* key, const char* value) override;
  int setObjectParameter(const char* key, const char* json) override;
  int getParameter(const char* key, const char* args,
                   util::AutoPtr<util::IString>& result) override;

  GroupConfStreaming* streaming() const { return streaming_; }
  AudioEngineWrapper* audioEngine() const { return audio_; }

  // Where init gets its wrapper (default: the real voice engine). Tests
  // put their own in place; null restores the default.
  using AudioEngineFactory = AudioEngineWrapper* (*)(IChatEngineObserver*);
  static void SetAudioEngineFactoryForTesting(AudioEngineFactory factory);

 private:
  ~ChatEngine();
  void destroyAudioEngine();
  bool createAudioEngine();

  bool video_initialised_ = false;
  IChatEngineObserver* observer_ = nullptr;
  AudioEngineWrapper* audio_ = nullptr;
  // The keys' view of audio_; lives exactly as long as it.
  ChatAudioControl* audio_control_ = nullptr;
  ChatVideoEngine* video_ = nullptr;
  GroupConfStreaming* streaming_ = nullptr;
};

}  // namespace media
}  // namespace kovra
