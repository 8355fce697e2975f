/*
 * Joins the synthetic cameras and the platform's cameras into one list, and opens a camera by
 * asking the back-ends in turn until one returns a device. The back-ends are built anew for each
 * call unless a test has set its own list; that list and its flag are the state under the mutex.
 */
#include <mutex>

#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/capture/camera/platform_camera_backends.h"

namespace KovraRTC {
namespace {

std::mutex g_registry_lock;
bool g_overridden = false;
std::vector<std::shared_ptr<CameraBackend>> g_backends;

std::vector<std::shared_ptr<CameraBackend>> Backends() {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  // Returns a copy, so the lock is free again before a back-end touches a device.
  if (g_overridden) return g_backends;
  // The synthetic list is read afresh, as the device list is.
  std::vector<std::shared_ptr<CameraBackend>> backends = {
      std::make_shared<SyntheticCameraBackend>()};
  for (auto& backend : PlatformCameraBackends()) backends.push_back(std::move(backend));
  return backends;
}

}  // namespace

std::vector<CameraDescriptor> CameraRegistry::Devices() {
  std::vector<CameraDescriptor> devices;
  for (const auto& backend : Backends()) {
    for (CameraDescriptor& d : backend->Devices()) devices.push_back(std::move(d));
  }
  return devices;
}

std::unique_ptr<CameraDevice> CameraRegistry::Open(const std::string& unique_id) {
  for (const auto& backend : Backends()) {
    std::unique_ptr<CameraDevice> device = backend->Open(unique_id);
    if (device) return device;
  }
  return nullptr;
}

bool CameraRegistry::Accessible() {
  for (const auto& backend : Backends()) {
    if (!backend->Accessible()) return false;
  }
  return true;
}

void CameraRegistry::SetBackendsForTesting(std::vector<std::shared_ptr<CameraBackend>> backends) {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  // An empty list ends the override and brings the real back-ends back.
  g_overridden = !backends.empty();
  g_backends = std::move(backends);
}

}  // namespace KovraRTC
