/*
 * Sets and reads level and mute through one of two Windows controls, chosen when the device is
 * opened. Open tries the endpoint volume first and asks for the session volume only if that is
 * refused; the other methods then use whichever pointer is set. Each pointer holds one COM
 * reference, which Close gives back.
 */
#include "media/audio_device/windows/core_audio_volume.h"

namespace KovraRTC {

namespace {

// The device's level when a program may set it: its own value written back
// is accepted.
IAudioEndpointVolume* SettableEndpointVolume(IMMDevice* device) {
  IAudioEndpointVolume* volume = nullptr;
  if (FAILED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume))) ||
      volume == nullptr)
    return nullptr;
  float scalar = 0;
  // A refused write-back counts as having no endpoint control, which sends Open to the session
  // volume.
  if (FAILED(volume->GetMasterVolumeLevelScalar(&scalar)) ||
      FAILED(volume->SetMasterVolumeLevelScalar(scalar, nullptr))) {
    volume->Release();
    return nullptr;
  }
  return volume;
}

ISimpleAudioVolume* SessionVolume(IMMDevice* device) {
  IAudioSessionManager* manager = nullptr;
  if (FAILED(device->Activate(__uuidof(IAudioSessionManager), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&manager))) ||
      manager == nullptr)
    return nullptr;
  ISimpleAudioVolume* volume = nullptr;
  // A null session GUID with FALSE names the process's default session.
  if (FAILED(manager->GetSimpleAudioVolume(nullptr, FALSE, &volume))) volume = nullptr;
  manager->Release();
  return volume;
}

}  // namespace

int CoreAudioVolume::Open(CoreAudioFlow flow, const std::string& device_id) {
  IMMDevice* device = OpenCoreAudioDevice(flow, device_id);
  if (device == nullptr) return -1;
  IAudioEndpointVolume* endpoint = SettableEndpointVolume(device);
  ISimpleAudioVolume* session = endpoint == nullptr ? SessionVolume(device) : nullptr;
  // The volume interface holds its own reference, so the device can go now.
  device->Release();
  if (endpoint == nullptr && session == nullptr) return -1;
  // The old control is dropped only once a new one is in hand, so a failed Open leaves the
  // previous device working.
  Close();
  endpoint_ = endpoint;
  session_ = session;
  return 0;
}

void CoreAudioVolume::Close() {
  if (endpoint_ != nullptr) endpoint_->Release();
  if (session_ != nullptr) session_->Release();
  // Cleared pointers make a second Close, such as the destructor's, do nothing.
  endpoint_ = nullptr;
  session_ = nullptr;
}

int CoreAudioVolume::SetVolume(uint32_t volume) {
  if (!is_open() || volume > kMaxVolume) return -1;
  // Volume 128 goes out as about 0.502 and reads back as 255 * 0.502 + 0.5, truncated to 128.
  const HRESULT hr = endpoint_ != nullptr ? endpoint_->SetMasterVolumeLevelScalar(ScalarOf(volume), nullptr)
                                          : session_->SetMasterVolume(ScalarOf(volume), nullptr);
  return SUCCEEDED(hr) ? 0 : -1;
}

int CoreAudioVolume::Volume(uint32_t* volume) const {
  float scalar = 0;
  if (!is_open()) return -1;
  const HRESULT hr = endpoint_ != nullptr ? endpoint_->GetMasterVolumeLevelScalar(&scalar)
                                          : session_->GetMasterVolume(&scalar);
  // The caller's value is left untouched on failure.
  if (FAILED(hr)) return -1;
  *volume = VolumeOf(scalar);
  return 0;
}

int CoreAudioVolume::SetMute(bool mute) {
  if (!is_open()) return -1;
  const HRESULT hr = endpoint_ != nullptr ? endpoint_->SetMute(mute ? TRUE : FALSE, nullptr)
                                          : session_->SetMute(mute ? TRUE : FALSE, nullptr);
  return SUCCEEDED(hr) ? 0 : -1;
}

int CoreAudioVolume::Mute(bool* mute) const {
  BOOL muted = FALSE;
  if (!is_open()) return -1;
  const HRESULT hr = endpoint_ != nullptr ? endpoint_->GetMute(&muted) : session_->GetMute(&muted);
  if (FAILED(hr)) return -1;
  *mute = muted != FALSE;
  return 0;
}

}  // namespace KovraRTC
