// The media engine as the engine core drives it: one object that owns the
// audio engine and, once video is used, the video engine; and the observer
// through which it reports back. The operation order of both interfaces is
// part of the contract with the engine core's media adapter: never reorder,
// insert or remove one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/chat_engine_api/chat_engine_event_data.h"
#include "media/chat_engine_api/che_string.h"

namespace kovra {
namespace media {

class IAudioEngine;
class IVideoEngine;

// Implemented by the engine core's media adapter; called on media threads.
class IChatEngineObserver {
 public:
  virtual void OnChatEngineEvent(int event) = 0;
  virtual void OnChatEngineError(int error) = 0;
  virtual void OnChatEngineWarning(int warning) = 0;
  // module << 24 | status.
  virtual void OnChatEngineStatus(int status) = 0;
  virtual void OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  virtual void OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;

 protected:
  // Never deleted through this interface.
  ~IChatEngineObserver() = default;
};

class IChatEngine {
 public:
  // The mode handed over in "che.engine_mode".
  enum MEDIA_ENGINE_ROLE_TYPE : int {
    MEDIA_ENGINE_ROLE_COMMUNICATION = 0,
    MEDIA_ENGINE_ROLE_BROADCASTER = 1,
    MEDIA_ENGINE_ROLE_SOLO_BROADCASTER = 2,
    MEDIA_ENGINE_ROLE_AUDIENCE = 3,
  };

  // Terminates and destroys the object.
  virtual void release() = 0;
  // Creates the audio engine; 0 on success.
  virtual int init(IChatEngineObserver* observer) = 0;
  // Creates the video engine; 0 on success, -1 when called a second time.
  virtual int initVideo() = 0;
  virtual int terminate() = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual bool isCalling() = 0;
  virtual int setParameters(const char* parameters) = 0;
  virtual int getParameters(const char* request, char* out, size_t* length) = 0;
  // Null before init / initVideo and after terminate.
  virtual IAudioEngine* getAudioEngine() = 0;
  virtual IVideoEngine* getVideoEngine() = 0;
  virtual int getEngineEvents(ChatEngineEventData& data) = 0;
  // -19: the part of the engine that takes the key is not ready yet.
  virtual int setBoolParameter(const char* key, bool value) = 0;
  virtual int setIntParameter(const char* key, int value) = 0;
  virtual int setNumberParameter(const char* key, double value) = 0;
  virtual int setStringParameter(const char* key, const char* value) = 0;
  virtual int setObjectParameter(const char* key, const char* json) = 0;
  // On 0 the text replaces the one result holds; on failure result keeps it.
  virtual int getParameter(const char* key, const char* args,
                           util::AutoPtr<util::IString>& result) = 0;

 protected:
  // Ended through release only.
  ~IChatEngine() = default;
};

}  // namespace media
}  // namespace kovra
