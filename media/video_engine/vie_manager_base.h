// Registries that hand out pointers to objects they own: users look objects
// up inside a shared scope, removal runs inside an exclusive one, so nothing
// is deleted while a caller still uses it.
#pragma once

#include <memory>

namespace KovraRTC {

class RWLockWrapper;

class ViEManagerBase {
 public:
  ViEManagerBase();
  virtual ~ViEManagerBase();
  ViEManagerBase(const ViEManagerBase&) = delete;
  ViEManagerBase& operator=(const ViEManagerBase&) = delete;

 private:
  friend class ViEManagerScopedBase;
  friend class ViEManagerWriteScoped;
  std::unique_ptr<RWLockWrapper> instance_lock_;
};

class ViEManagerScopedBase {
 public:
  explicit ViEManagerScopedBase(const ViEManagerBase& manager);
  ~ViEManagerScopedBase();
  ViEManagerScopedBase(const ViEManagerScopedBase&) = delete;
  ViEManagerScopedBase& operator=(const ViEManagerScopedBase&) = delete;

 protected:
  const ViEManagerBase* vie_manager_;
};

class ViEManagerWriteScoped {
 public:
  explicit ViEManagerWriteScoped(ViEManagerBase* manager);
  ~ViEManagerWriteScoped();
  ViEManagerWriteScoped(const ViEManagerWriteScoped&) = delete;
  ViEManagerWriteScoped& operator=(const ViEManagerWriteScoped&) = delete;

 private:
  ViEManagerBase* vie_manager_;
};

}  // namespace KovraRTC
