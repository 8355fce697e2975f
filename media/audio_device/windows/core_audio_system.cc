// The engine's sound system on Windows: Core Audio through the layer's
// device lists, streams, volume and watcher.
#include "media/audio_device/windows/core_audio_system.h"

#include <audioclient.h>
#include <windows.h>

#include <mutex>

#include "media/audio_device/windows/core_audio_stream.h"
#include "media/audio_device/windows/core_audio_timing.h"
#include "media/audio_device/windows/core_audio_volume.h"

namespace KovraRTC {

namespace {

// COM on the calling thread, once per thread and never undone: the
// device's volume objects live across calls from the same threads, and an
// apartment undone under them would take them away.
void EnsureCom() {
  thread_local bool done = false;
  if (done) return;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  done = true;
}

int Side(CoreAudioFlow flow) { return flow == CoreAudioFlow::kCapture ? 0 : 1; }

class CoreAudioSystemWindows : public CoreAudioSystem {
 public:
  ~CoreAudioSystemWindows() override {
    Unwatch();
    streams_[0].Stop();
    streams_[1].Stop();
  }

  bool ListDevices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices, std::string* default_id) override {
    EnsureCom();
    return ListCoreAudioDevices(flow, devices, default_id);
  }

  uint32_t DeviceChannels(CoreAudioFlow flow, const std::string& id) override {
    EnsureCom();
    IMMDevice* device = OpenCoreAudioDevice(flow, id);
    if (device == nullptr) return 0;
    uint32_t channels = 0;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* mix = nullptr;
    ConverterFormat format;
    if (SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
        SUCCEEDED(client->GetMixFormat(&mix)) && ConverterFormatOfWave(mix, &format)) {
      channels = format.channels;
    }
    if (mix != nullptr) CoTaskMemFree(mix);
    if (client != nullptr) client->Release();
    device->Release();
    return channels;
  }

  int StartCapture(const std::string& id, uint32_t rate, uint32_t channels, CaptureSink sink) override {
    return streams_[0].StartCapture(id, rate, channels, std::move(sink));
  }
  int StartRender(const std::string& id, uint32_t rate, uint32_t channels, RenderSource source) override {
    return streams_[1].StartRender(id, rate, channels, std::move(source));
  }
  void Stop(CoreAudioFlow flow) override { streams_[Side(flow)].Stop(); }
  bool Failed(CoreAudioFlow flow) const override { return streams_[Side(flow)].failed(); }
  int PlayoutDelayMs() const override { return streams_[1].playout_delay_ms(); }

  int OpenVolume(CoreAudioFlow flow, const std::string& id) override {
    EnsureCom();
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].Open(flow, id);
  }
  void CloseVolume(CoreAudioFlow flow) override {
    std::lock_guard<std::mutex> lock(volume_lock_);
    volumes_[Side(flow)].Close();
  }
  int SetVolume(CoreAudioFlow flow, uint32_t volume) override {
    EnsureCom();
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].SetVolume(volume);
  }
  int Volume(CoreAudioFlow flow, uint32_t* volume) const override {
    EnsureCom();
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].Volume(volume);
  }
  int SetMute(CoreAudioFlow flow, bool mute) override {
    EnsureCom();
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].SetMute(mute);
  }
  int Mute(CoreAudioFlow flow, bool* mute) const override {
    EnsureCom();
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].Mute(mute);
  }
  bool IsSessionLevel(CoreAudioFlow flow) const override {
    std::lock_guard<std::mutex> lock(volume_lock_);
    return volumes_[Side(flow)].is_session_level();
  }

  bool Watch(std::function<void()> on_change) override {
    EnsureCom();
    Unwatch();
    watcher_.reset(new CoreAudioDeviceWatcher(std::move(on_change)));
    if (watcher_->Start()) return true;
    watcher_.reset();
    return false;
  }
  void Unwatch() override {
    if (!watcher_) return;
    watcher_->Stop();
    watcher_.reset();
  }

  bool KeyPressed() override {
    // The low bit: the key went down since the previous question (of any
    // thread of the program, which is the capture worker alone). A scan of
    // every key is one system call per key: ten a second are enough to see
    // typing, and the low bit keeps a press between two scans.
    const ULONGLONG now = GetTickCount64();
    if (now - last_key_scan_ms_ < kKeyScanMs) return false;
    last_key_scan_ms_ = now;
    bool down = false;
    for (int key = 0x08; key <= 0xFE; ++key) {
      if (GetAsyncKeyState(key) & 1) down = true;
    }
    return down;
  }

 private:
  CoreAudioStream streams_[2];
  mutable std::mutex volume_lock_;
  CoreAudioVolume volumes_[2];
  std::unique_ptr<CoreAudioDeviceWatcher> watcher_;
  static constexpr ULONGLONG kKeyScanMs = 100;
  ULONGLONG last_key_scan_ms_ = 0;
};

}  // namespace

std::unique_ptr<CoreAudioSystem> CreateCoreAudioSystem() {
  return std::unique_ptr<CoreAudioSystem>(new CoreAudioSystemWindows());
}

}  // namespace KovraRTC
