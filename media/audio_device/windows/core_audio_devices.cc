/*
 * Lists and opens the active sound endpoints and tells a handler when they change.
 * ListCoreAudioDevices gives ids out in UTF-8 and OpenCoreAudioDevice turns them back, so an id
 * from the list selects the same endpoint later. Both take an enumerator for the one call, while
 * the watcher keeps its own from Start to Stop, because the registration belongs to it. COM has to
 * be initialised on the calling thread first, or no enumerator can be created.
 */
#include "media/audio_device/windows/core_audio_devices.h"

#include <propidl.h>
#include <propsys.h>

namespace KovraRTC {

namespace {

// The endpoint's friendly name ("Speakers (…)").
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

EDataFlow DataFlowOf(CoreAudioFlow flow) { return flow == CoreAudioFlow::kCapture ? eCapture : eRender; }

IMMDeviceEnumerator* NewEnumerator() {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator))))
    return nullptr;
  return enumerator;
}

std::string IdOf(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || id == nullptr) return std::string();
  // GetId allocates the string for its caller, so it is copied before being freed.
  std::string text = Utf8OfWide(id);
  CoTaskMemFree(id);
  return text;
}

std::string NameOf(IMMDevice* device) {
  IPropertyStore* store = nullptr;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return std::string();
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  // An endpoint without the property can answer with success and an empty variant, hence the type
  // check. The text is copied here because PropVariantClear frees it.
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR) name = Utf8OfWide(value.pwszVal);
  PropVariantClear(&value);
  store->Release();
  return name;
}

}  // namespace

// With length -1 the count includes the terminator: "Mic" gives n = 4, and the filled buffer is
// then cut to 3. A count of 0 (failure) or 1 (terminator alone) gives an empty string.
std::string Utf8OfWide(const wchar_t* text) {
  if (text == nullptr || *text == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The length is passed, so no terminator is counted. Malformed UTF-8 fails the counting call and
// gives an empty string.
std::wstring WideOfUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// The outputs are cleared only once there is an enumerator, so a false return leaves them as they
// were. When the endpoints cannot be listed the result is still true, with an empty list.
bool ListCoreAudioDevices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices, std::string* default_id) {
  IMMDeviceEnumerator* enumerator = NewEnumerator();
  if (enumerator == nullptr) return false;
  devices->clear();
  default_id->clear();
  IMMDeviceCollection* collection = nullptr;
  if (SUCCEEDED(enumerator->EnumAudioEndpoints(DataFlowOf(flow), DEVICE_STATE_ACTIVE, &collection))) {
    UINT count = 0;
    collection->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      if (FAILED(collection->Item(i, &device))) continue;
      CoreAudioDevice entry{IdOf(device), NameOf(device)};
      // A device without a name is listed by its id: the page shows names.
      if (entry.name.empty()) entry.name = entry.id;
      // An empty id means the default device to OpenCoreAudioDevice, so an entry without an id is
      // dropped.
      if (!entry.id.empty()) devices->push_back(entry);
      device->Release();
    }
    collection->Release();
  }
  IMMDevice* device = nullptr;
  if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(DataFlowOf(flow), eConsole, &device))) {
    *default_id = IdOf(device);
    device->Release();
  }
  enumerator->Release();
  return true;
}

// The caller owns the returned reference and must release it.
IMMDevice* OpenCoreAudioDevice(CoreAudioFlow flow, const std::string& id) {
  IMMDeviceEnumerator* enumerator = NewEnumerator();
  if (enumerator == nullptr) return nullptr;
  IMMDevice* device = nullptr;
  HRESULT hr;
  if (id.empty()) {
    hr = enumerator->GetDefaultAudioEndpoint(DataFlowOf(flow), eConsole, &device);
  } else {
    const std::wstring wide = WideOfUtf8(id);
    // An id that does not convert has to fail here: it must not turn into the default device.
    hr = wide.empty() ? E_INVALIDARG : enumerator->GetDevice(wide.c_str(), &device);
  }
  enumerator->Release();
  if (FAILED(hr)) return nullptr;
  // An id of the other direction, or of a device no longer active, selects
  // nothing.
  IMMEndpoint* endpoint = nullptr;
  EDataFlow actual = eAll;
  DWORD state = 0;
  bool fits = SUCCEEDED(device->QueryInterface(__uuidof(IMMEndpoint), reinterpret_cast<void**>(&endpoint)));
  if (fits) {
    fits = SUCCEEDED(endpoint->GetDataFlow(&actual)) && actual == DataFlowOf(flow);
    endpoint->Release();
  }
  fits = fits && SUCCEEDED(device->GetState(&state)) && state == DEVICE_STATE_ACTIVE;
  if (!fits) {
    device->Release();
    return nullptr;
  }
  return device;
}

CoreAudioDeviceWatcher::CoreAudioDeviceWatcher(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

// A second Start keeps the first registration. A failed one leaves enumerator_ null, so Start can
// be tried again and Stop has nothing to undo.
bool CoreAudioDeviceWatcher::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (enumerator_ != nullptr) return true;
  enumerator_ = NewEnumerator();
  if (enumerator_ == nullptr) return false;
  if (FAILED(enumerator_->RegisterEndpointNotificationCallback(this))) {
    enumerator_->Release();
    enumerator_ = nullptr;
    return false;
  }
  return true;
}

// Unregisters on the enumerator that registered, before releasing it. The handler must not call
// this: Windows forbids unregistering from inside a notification.
void CoreAudioDeviceWatcher::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (enumerator_ == nullptr) return;
  enumerator_->UnregisterEndpointNotificationCallback(this);
  enumerator_->Release();
  enumerator_ = nullptr;
}

ULONG STDMETHODCALLTYPE CoreAudioDeviceWatcher::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
// Reaching zero deletes nothing, so the owner has to call Stop before destroying the watcher.
ULONG STDMETHODCALLTYPE CoreAudioDeviceWatcher::Release() { return static_cast<ULONG>(InterlockedDecrement(&references_)); }

HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::QueryInterface(REFIID iid, void** object) {
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CoreAudioDeviceWatcher::Notify() {
  if (on_change_) on_change_();
}

HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::OnDeviceStateChanged(LPCWSTR, DWORD) {
  Notify();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::OnDeviceAdded(LPCWSTR) {
  Notify();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::OnDeviceRemoved(LPCWSTR) {
  Notify();
  return S_OK;
}
// The flow is not looked at, so a new default microphone and a new default speaker each give a
// notice.
HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR) {
  // One notice per change: the console role's.
  if (role == eConsole) Notify();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CoreAudioDeviceWatcher::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

}  // namespace KovraRTC
