// Turns one "che." parameter key into its action: a call on the audio
// engine, a merge into the device profile or a call on the video engine.
// Built on the stack for one call; it keeps nothing between calls.
//
// Results: 0 success; -1 the audio engine is missing; -19 the video engine
// is missing; -22 unknown key, or a value that is missing, empty, out of
// range or (for keys that name a file) outside the engine's data directory.
#pragma once

#include <cstddef>
#include <string>

namespace kovra {
namespace media {

class ChatAudioControl;
class ChatEngineProfile;
class ChatVideoEngine;

class ChatEngineParameterHelper {
 public:
  // audio and video may be null (not created yet); none is owned.
  ChatEngineParameterHelper(ChatAudioControl* audio, ChatVideoEngine* video,
                            ChatEngineProfile& profile);

  int setBoolParameter(const char* key, bool value);
  int setIntParameter(const char* key, int value);
  // Knows no key.
  int setNumberParameter(const char* key, double value);
  int setStringParameter(const char* key, const char* value);
  int setObjectParameter(const char* key, const char* json);
  // On 0, out holds the JSON text of the result.
  int getParameter(const char* key, const char* args, std::string& out);
  // The batch query: {"audioEngine":[...]} -> {"audioEngine":{...}}.
  int getParameters(const char* request, char* out, size_t* length);

 private:
  int setVideoBool(const char* key, bool value);
  int setVideoInt(const char* key, int value);
  int setVideoString(const char* key, const char* value);
  int setVideoObject(const char* key, const char* json);
  int getVideoParameter(const char* key, const char* args, std::string& out);
  int applyMediaEngineMode(const char* json);
  void mergeBool(const char* format, bool value);
  void mergeInt(const char* format, int value);
  // The path a file key may open: the value resolved inside the data
  // directory (a recording: a new file in the recordings folder), or false
  // after a warning naming the key.
  bool confinePath(const char* setter, const char* key, const char* value,
                   std::string* resolved, bool recording = false);

  ChatAudioControl* const audio_;
  ChatVideoEngine* const video_;
  ChatEngineProfile& profile_;
};

}  // namespace media
}  // namespace kovra
