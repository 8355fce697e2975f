#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

ProcessingComponent::ProcessingComponent(const AudioProcessingImpl* apm)
    : apm_(apm),
      initialized_(false),
      enabled_(false),
      component_enabled_(false),
      num_handles_required_(0),
      num_handles_(0) {}

ProcessingComponent::~ProcessingComponent() {}

int ProcessingComponent::EnableComponent(bool enable) {
  if (enable && !enabled_) {
    enabled_ = true;
    const int err = Initialize();
    if (err != 0) {
      enabled_ = false;
      return err;
    }
    component_enabled_ = true;
    return 0;
  }
  enabled_ = enable;
  component_enabled_ = enable;
  return 0;
}

void* ProcessingComponent::handle(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= handles_.size()) return nullptr;
  return handles_[index];
}

int ProcessingComponent::Initialize() {
  if (!enabled_) return 0;
  num_handles_required_ = num_handles_required();
  if (num_handles_required_ > static_cast<int>(handles_.size())) {
    handles_.resize(num_handles_required_, nullptr);
  }
  for (int i = 0; i < num_handles_required_; ++i) {
    if (handles_[i] == nullptr) {
      handles_[i] = CreateHandle();
      if (handles_[i] == nullptr) return -2;
    }
    if (InitializeHandle(handles_[i]) != 0) return GetHandleError(handles_[i]);
  }
  initialized_ = true;
  num_handles_ = num_handles_required_;
  return Configure();
}

int ProcessingComponent::Configure() {
  if (!initialized_) return 0;
  for (int i = 0; i < num_handles_required_; ++i) {
    if (ConfigureHandle(handles_[i]) != 0) return GetHandleError(handles_[i]);
  }
  return 0;
}

int ProcessingComponent::Destroy() {
  while (!handles_.empty()) {
    if (handles_.back() != nullptr) DestroyHandle(handles_.back());
    handles_.pop_back();
  }
  initialized_ = false;
  num_handles_ = 0;
  return 0;
}

}  // namespace KovraRTC
