// The device profile as the media engine's facade and parameter keys use
// it: merges of exact texts, whole replacements and a few reads. The
// process-wide store is the real one; tests record the texts instead.
#pragma once

namespace kovra {
namespace media {

class ChatEngineProfile {
 public:
  virtual ~ChatEngineProfile() {}
  // Merges the JSON text into the profile (invalid JSON changes nothing).
  virtual void merge(const char* text) = 0;
  // Replaces the whole profile with the text.
  virtual void replace(const char* text) = 0;
  virtual int getAudioEngineInt(const char* name, int def) = 0;
  virtual bool getAudioEngineBool(const char* name, bool def) = 0;
  virtual bool canUseHardwareEncoder() = 0;
  virtual bool canUseHardwareDecoder() = 0;
};

// The process-wide device profile.
ChatEngineProfile& DeviceProfile();

}  // namespace media
}  // namespace kovra
