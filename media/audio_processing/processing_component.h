// Base of every handle-based component of the module: an enable flag, one
// opaque core handle per channel (or channel pair) and the create ->
// initialise -> configure -> destroy cycle of those handles.
#pragma once

#include <cstddef>
#include <vector>

#include "media/base/data/config.h"

namespace KovraRTC {

class AudioProcessingImpl;

class ProcessingComponent {
 public:
  explicit ProcessingComponent(const AudioProcessingImpl* apm);
  virtual ~ProcessingComponent();

  virtual int Initialize();
  virtual void SetExtraOptions(const Config& /*config*/) {}
  virtual int Destroy();
  virtual int Configure();

  bool is_component_enabled() const { return component_enabled_; }
  bool get_enabled() const { return enabled_; }

 protected:
  int EnableComponent(bool enable);
  void* handle(int index) const;
  int num_handles() const { return num_handles_; }
  const AudioProcessingImpl* apm() const { return apm_; }

 private:
  virtual void* CreateHandle() const = 0;
  virtual int InitializeHandle(void* handle) const = 0;
  virtual int ConfigureHandle(void* handle) const = 0;
  virtual int DestroyHandle(void* handle) const = 0;
  virtual int num_handles_required() const = 0;
  virtual int GetHandleError(void* handle) const = 0;

  const AudioProcessingImpl* apm_;
  std::vector<void*> handles_;
  bool initialized_;
  bool enabled_;
  bool component_enabled_;
  int num_handles_required_;
  int num_handles_;
};

}  // namespace KovraRTC
