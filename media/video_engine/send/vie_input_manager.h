// The capture devices of one video engine, each under a capture id from
// 4097 to 4352 (the lowest free one first).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/vie_manager_base.h"

namespace KovraRTC {

class Config;
class DeviceInfo;
class ProcessThread;

// Device creation results.
enum ViECaptureError {
  kViECaptureDeviceDoesNotExist = 12301,
  kViECaptureDeviceAlreadyAllocated = 12306,
  kViECaptureDeviceMaxNoDevicesAllocated = 12307,
  kViECaptureDeviceUnknownError = 12310,
  kViECaptureDeviceNotAccessible = 12312,
};

constexpr int kViECaptureIdBase = 0x1001;  // 4097
constexpr int kViEMaxCaptureDevices = 256;
constexpr uint32_t kVideoCaptureUniqueNameLength = 1024;

class ViEInputManager : private ViEManagerBase {
 public:
  ViEInputManager(int engine_id, const Config& config);
  ~ViEInputManager() override;

  void SetModuleProcessThread(ProcessThread* module_process_thread);
  // Tests: what capturers are made with.
  void SetCapturerEnvironment(const ViECapturerEnvironment& environment);

  int NumberOfCaptureDevices();
  int GetDeviceName(uint32_t device_number, char* device_nameUTF8, uint32_t device_name_length,
                    char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length);
  // The camera's orientation in degrees (0, 90, 180, 270).
  int GetOrientation(const char* device_unique_idUTF8, int& orientation);

  int CreateCaptureDevice(const char* device_unique_idUTF8, const uint32_t device_unique_idUTF8Length,
                          int& capture_id);
  int CreateExternalCaptureDevice(int& capture_id, bool push);
  int CreateScreenCaptureDevice(int& capture_id);
  int CreateWindowCaptureDevice(int& capture_id, long window_id);
  int DestroyCaptureDevice(int capture_id);

  // Under the map lock; null for an unknown id.
  ViEFrameProviderBase* ViEFrameProvider(int provider_id);

 private:
  friend class ViEInputManagerScoped;

  // Map lock held. False when all ids are taken.
  bool GetFreeCaptureId(int* free_capture_id);
  void ReturnCaptureId(int capture_id);
  int CreateNamedDevice(const char* device_name, int& capture_id, const char* failure_text);
  ViECapturer* ViECapturePtr(int capture_id);
  // Device-information lock held.
  DeviceInfo* DeviceInformation();

  const int engine_id_;
  const Config& config_;
  std::recursive_mutex map_cs_;
  std::recursive_mutex device_info_cs_;
  std::map<int, ViECapturer*> vie_frame_provider_map_;
  std::unique_ptr<DeviceInfo> capture_device_info_;
  ProcessThread* module_process_thread_ = nullptr;
  bool free_capture_device_id_[kViEMaxCaptureDevices];
  ViECapturerEnvironment environment_;
};

// Holds the manager's shared lock: capturers looked up through it are not
// deleted while it lives.
class ViEInputManagerScoped : private ViEManagerScopedBase {
 public:
  explicit ViEInputManagerScoped(const ViEInputManager& vie_input_manager);
  ViECapturer* Capture(int capture_id) const;
  ViEFrameProviderBase* FrameProvider(int provider_id) const;
};

}  // namespace KovraRTC
