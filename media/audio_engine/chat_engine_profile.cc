#include "media/audio_engine/chat_engine_profile.h"

#include "media/base/data/device_profile.h"

namespace kovra {
namespace media {

namespace {

class ProcessProfile : public ChatEngineProfile {
 public:
  void merge(const char* text) override { profile::MergeProfile(text); }
  void replace(const char* text) override { profile::SetProfile(text); }
  int getAudioEngineInt(const char* name, int def) override {
    return profile::GetAudioEngineIntValue(name, def);
  }
  bool getAudioEngineBool(const char* name, bool def) override {
    return profile::GetAudioEngineBooleanValue(name, def);
  }
  bool canUseHardwareEncoder() override { return profile::canUseHardwareEncoder(); }
  bool canUseHardwareDecoder() override { return profile::canUseHardwareDecoder(); }
};

}  // namespace

ChatEngineProfile& DeviceProfile() {
  static ProcessProfile profile;
  return profile;
}

}  // namespace media
}  // namespace kovra
