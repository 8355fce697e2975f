// The sound devices Windows offers (the active endpoints of the multimedia
// device enumerator): their ids, which select them again, and their names,
// in UTF-8; and a watcher that reports when a device comes, goes or becomes
// the default.
#pragma once

#include <mmdeviceapi.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KovraRTC {

struct CoreAudioDevice {
  std::string id;
  std::string name;
};

enum class CoreAudioFlow { kCapture, kRender };

// The active devices of one direction, and the default one's id (empty when
// there is none). False, with nothing filled, when the enumerator cannot be
// had. COM must be initialised on the calling thread.
bool ListCoreAudioDevices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices, std::string* default_id);

// The device of an id (the default one for an empty id), or null.
IMMDevice* OpenCoreAudioDevice(CoreAudioFlow flow, const std::string& id);

std::string Utf8OfWide(const wchar_t* text);
std::wstring WideOfUtf8(const std::string& text);

// Calls the handler (on a thread of the system's) whenever a device is
// added, removed, changes state or becomes a default.
class CoreAudioDeviceWatcher : public IMMNotificationClient {
 public:
  explicit CoreAudioDeviceWatcher(std::function<void()> on_change);
  // False when the enumerator cannot be had.
  bool Start();
  void Stop();

  // IUnknown: the watcher's life is its owner's; the count only checks use.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  // IMMNotificationClient.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

 private:
  void Notify();

  std::function<void()> on_change_;
  std::mutex lock_;
  IMMDeviceEnumerator* enumerator_ = nullptr;
  long references_ = 1;
};

}  // namespace KovraRTC
