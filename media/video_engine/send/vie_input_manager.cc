#include "media/video_engine/send/vie_input_manager.h"

#include <cstring>
#include <string>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/camera/device_info_linux.h"

namespace KovraRTC {
namespace {

int ManagerId(int engine_id) { return (engine_id << 16) + 0xFFFF; }

}  // namespace

ViEInputManager::ViEInputManager(int engine_id, const Config& config)
    : engine_id_(engine_id), config_(config) {
  for (bool& free : free_capture_device_id_) free = true;
}

ViEInputManager::~ViEInputManager() {
  for (auto& entry : vie_frame_provider_map_) delete entry.second;
  vie_frame_provider_map_.clear();
  capture_device_info_.reset();
}

void ViEInputManager::SetModuleProcessThread(ProcessThread* module_process_thread) {
  module_process_thread_ = module_process_thread;
}

void ViEInputManager::SetCapturerEnvironment(const ViECapturerEnvironment& environment) {
  std::lock_guard<std::recursive_mutex> lock(map_cs_);
  environment_ = environment;
}

DeviceInfo* ViEInputManager::DeviceInformation() {
  if (!capture_device_info_) {
    capture_device_info_.reset(VideoCaptureFactory::CreateDeviceInfo(ManagerId(engine_id_)));
  }
  return capture_device_info_.get();
}

int ViEInputManager::NumberOfCaptureDevices() {
  std::lock_guard<std::recursive_mutex> lock(device_info_cs_);
  DeviceInfo* info = DeviceInformation();
  return info != nullptr ? static_cast<int>(info->NumberOfDevices()) : 0;
}

int ViEInputManager::GetDeviceName(uint32_t device_number, char* device_nameUTF8,
                                   uint32_t device_name_length, char* device_unique_idUTF8,
                                   uint32_t device_unique_idUTF8Length) {
  std::lock_guard<std::recursive_mutex> lock(device_info_cs_);
  DeviceInfo* info = DeviceInformation();
  if (info == nullptr) return -1;
  return info->GetDeviceName(device_number, device_nameUTF8, device_name_length,
                             device_unique_idUTF8, device_unique_idUTF8Length);
}

int ViEInputManager::GetOrientation(const char* device_unique_idUTF8, int& orientation) {
  std::lock_guard<std::recursive_mutex> lock(device_info_cs_);
  DeviceInfo* info = DeviceInformation();
  if (info == nullptr) return -1;
  VideoCaptureRotation rotation = kCameraRotate0;
  const int result = info->GetOrientation(device_unique_idUTF8, rotation);
  switch (rotation) {
    case kCameraRotate0:
      orientation = 0;
      break;
    case kCameraRotate90:
      orientation = 90;
      break;
    case kCameraRotate180:
      orientation = 180;
      break;
    case kCameraRotate270:
      orientation = 270;
      break;
  }
  return result;
}

bool ViEInputManager::GetFreeCaptureId(int* free_capture_id) {
  for (int slot = 0; slot < kViEMaxCaptureDevices; ++slot) {
    if (free_capture_device_id_[slot]) {
      free_capture_device_id_[slot] = false;
      *free_capture_id = slot + kViECaptureIdBase;
      Trace::Add(kTraceInfo, kTraceVideo, ManagerId(engine_id_), "%s: new id: %d",
                 "GetFreeCaptureId", *free_capture_id);
      return true;
    }
  }
  return false;
}

void ViEInputManager::ReturnCaptureId(int capture_id) {
  if (capture_id >= kViECaptureIdBase && capture_id < kViECaptureIdBase + kViEMaxCaptureDevices) {
    free_capture_device_id_[capture_id - kViECaptureIdBase] = true;
  }
}

int ViEInputManager::CreateCaptureDevice(const char* device_unique_idUTF8,
                                         const uint32_t device_unique_idUTF8Length,
                                         int& capture_id) {
  if (device_unique_idUTF8 == nullptr) return kViECaptureDeviceDoesNotExist;
  std::lock_guard<std::recursive_mutex> map_lock(map_cs_);
  const std::string given(device_unique_idUTF8,
                          strnlen(device_unique_idUTF8, kVideoCaptureUniqueNameLength + 1));

  // A camera that has a capturer already.
  for (const auto& entry : vie_frame_provider_map_) {
    const char* name = entry.second->CurrentDeviceName();
    if (name == nullptr) continue;
    if (strncmp(name, given.c_str(), strlen(name)) == 0) return kViECaptureDeviceAlreadyAllocated;
  }

  {
    std::lock_guard<std::recursive_mutex> info_lock(device_info_cs_);
    DeviceInfo* info = DeviceInformation();
    if (info == nullptr || !info->CaptureDeviceAccessible()) return kViECaptureDeviceNotAccessible;
    const uint32_t devices = info->NumberOfDevices();
    if (devices == 0) {
      Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
                 "%s:%d Capture device NOT found by unique ID: %s. Returning",
                 "CreateCaptureDevice", __LINE__, given.c_str());
      return kViECaptureDeviceDoesNotExist;
    }
    if (device_unique_idUTF8Length > kVideoCaptureUniqueNameLength ||
        given.size() > kVideoCaptureUniqueNameLength) {
      return -1;
    }
    bool found = false;
    for (uint32_t index = 0; index < devices; ++index) {
      char found_name[256];
      char found_unique_id[kVideoCaptureUniqueNameLength];
      memset(found_unique_id, 0, sizeof(found_unique_id));
      found_name[0] = '\0';
      if (info->GetDeviceName(index, found_name, sizeof(found_name), found_unique_id,
                              sizeof(found_unique_id)) != 0) {
        continue;
      }
      // The given id may be the start of the camera's.
      if (strncmp(found_unique_id, given.c_str(), given.size()) == 0) {
        found = true;
        break;
      }
    }
    if (!found) {
      Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
                 "%s:%d Capture device NOT found by unique ID: %s. Returning",
                 "CreateCaptureDevice", __LINE__, given.c_str());
      return kViECaptureDeviceDoesNotExist;
    }
    Trace::Add(kTraceInfo, kTraceVideo, ManagerId(engine_id_),
               "%s:%d Capture device was found by unique ID: %s. Returning", "CreateCaptureDevice",
               __LINE__, given.c_str());
  }

  int new_capture_id = 0;
  if (!GetFreeCaptureId(&new_capture_id)) {
    Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
               "%s: Maximum supported number of capture devices already in use",
               "CreateCaptureDevice");
    return kViECaptureDeviceMaxNoDevicesAllocated;
  }
  ViECapturer* capturer =
      module_process_thread_ == nullptr
          ? nullptr
          : ViECapturer::CreateViECapture(new_capture_id, engine_id_, config_, given.c_str(),
                                          static_cast<uint32_t>(given.size()),
                                          *module_process_thread_, environment_);
  if (capturer == nullptr) {
    ReturnCaptureId(new_capture_id);
    Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
               "%s: Could not create capture module for %s", "CreateCaptureDevice", given.c_str());
    return kViECaptureDeviceUnknownError;
  }
  vie_frame_provider_map_[new_capture_id] = capturer;
  capture_id = new_capture_id;
  Trace::Add(kTraceInfo, kTraceVideo, ManagerId(engine_id_),
             "%s(device_unique_id: %s, capture_id: %d)", "CreateCaptureDevice", given.c_str(),
             capture_id);
  return 0;
}

int ViEInputManager::CreateNamedDevice(const char* device_name, int& capture_id,
                                       const char* failure_text) {
  std::lock_guard<std::recursive_mutex> map_lock(map_cs_);
  int new_capture_id = 0;
  if (!GetFreeCaptureId(&new_capture_id)) {
    Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
               "%s: Maximum supported number of capture devices already in use",
               "CreateCaptureDevice");
    return kViECaptureDeviceMaxNoDevicesAllocated;
  }
  const uint32_t length = device_name != nullptr ? static_cast<uint32_t>(strlen(device_name)) : 0;
  ViECapturer* capturer =
      module_process_thread_ == nullptr
          ? nullptr
          : ViECapturer::CreateViECapture(new_capture_id, engine_id_, config_, device_name, length,
                                          *module_process_thread_, environment_);
  if (capturer == nullptr) {
    ReturnCaptureId(new_capture_id);
    Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_), "%s", failure_text);
    return kViECaptureDeviceUnknownError;
  }
  vie_frame_provider_map_[new_capture_id] = capturer;
  capture_id = new_capture_id;
  Trace::Add(kTraceInfo, kTraceVideo, ManagerId(engine_id_),
             "%s(device_unique_id: %s, capture_id: %d)", "CreateCaptureDevice",
             device_name != nullptr ? device_name : "(external)", capture_id);
  return 0;
}

int ViEInputManager::CreateExternalCaptureDevice(int& capture_id, bool push) {
  return CreateNamedDevice(push ? kViEExternalPushDeviceName : nullptr, capture_id,
                           "CreateExternalCaptureDevice: Could not create capture module for "
                           "external capture.");
}

int ViEInputManager::CreateScreenCaptureDevice(int& capture_id) {
  return CreateNamedDevice(kViEScreenCaptureDeviceName, capture_id,
                           "CreateScreenCaptureDevice: Could not create capture module for screen "
                           "capture.");
}

int ViEInputManager::CreateWindowCaptureDevice(int& capture_id, long window_id) {
  const int result = CreateNamedDevice(kViEWindowCaptureDeviceName, capture_id,
                                       "CreateWindowCaptureDevice: Could not create capture "
                                       "module for screen capture.");
  if (result != 0) return result;
  std::lock_guard<std::recursive_mutex> map_lock(map_cs_);
  ViECapturer* capturer = ViECapturePtr(capture_id);
  if (capturer != nullptr) capturer->SetWindowID(window_id);
  return 0;
}

int ViEInputManager::DestroyCaptureDevice(int capture_id) {
  ViECapturer* capturer = nullptr;
  {
    ViEManagerWriteScoped write_lock(this);
    std::lock_guard<std::recursive_mutex> map_lock(map_cs_);
    capturer = ViECapturePtr(capture_id);
    if (capturer == nullptr) {
      Trace::Add(kTraceError, kTraceVideo, ManagerId(engine_id_),
                 "%s(capture_id: %d) - No such capture device id", "DestroyCaptureDevice",
                 capture_id);
      return -1;
    }
    const int callbacks = capturer->NumberOfRegisteredFrameCallbacks();
    if (callbacks > 0) {
      Trace::Add(kTraceWarning, kTraceVideo, ManagerId(engine_id_),
                 "%s(capture_id: %d) - %u registered callbacks when destroying capture device",
                 "DestroyCaptureDevice", capture_id, static_cast<unsigned>(callbacks));
    }
    vie_frame_provider_map_.erase(capture_id);
    ReturnCaptureId(capture_id);
  }
  delete capturer;
  return 0;
}

ViECapturer* ViEInputManager::ViECapturePtr(int capture_id) {
  if (capture_id < kViECaptureIdBase || capture_id >= kViECaptureIdBase + kViEMaxCaptureDevices) {
    return nullptr;
  }
  auto it = vie_frame_provider_map_.find(capture_id);
  return it != vie_frame_provider_map_.end() ? it->second : nullptr;
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(int provider_id) {
  std::lock_guard<std::recursive_mutex> map_lock(map_cs_);
  auto it = vie_frame_provider_map_.find(provider_id);
  return it != vie_frame_provider_map_.end() ? it->second : nullptr;
}

ViEInputManagerScoped::ViEInputManagerScoped(const ViEInputManager& vie_input_manager)
    : ViEManagerScopedBase(vie_input_manager) {}

ViECapturer* ViEInputManagerScoped::Capture(int capture_id) const {
  std::lock_guard<std::recursive_mutex> map_lock(
      const_cast<ViEInputManager*>(static_cast<const ViEInputManager*>(vie_manager_))->map_cs_);
  return const_cast<ViEInputManager*>(static_cast<const ViEInputManager*>(vie_manager_))
      ->ViECapturePtr(capture_id);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(int provider_id) const {
  return const_cast<ViEInputManager*>(static_cast<const ViEInputManager*>(vie_manager_))
      ->ViEFrameProvider(provider_id);
}

}  // namespace KovraRTC
