/*
 * Ties instance_lock_ to the lifetime of a scope object, shared or exclusive, so the manager must
 * outlive each scope opened on it.
 */
#include "media/video_engine/vie_manager_base.h"

#include "media/base/system/rw_lock_wrapper.h"

namespace KovraRTC {

ViEManagerBase::ViEManagerBase() : instance_lock_(RWLockWrapper::CreateRWLock()) {}
ViEManagerBase::~ViEManagerBase() = default;

ViEManagerScopedBase::ViEManagerScopedBase(const ViEManagerBase& manager)
    : vie_manager_(&manager) {
  vie_manager_->instance_lock_->AcquireLockShared();
}
ViEManagerScopedBase::~ViEManagerScopedBase() { vie_manager_->instance_lock_->ReleaseLockShared(); }

ViEManagerWriteScoped::ViEManagerWriteScoped(ViEManagerBase* manager) : vie_manager_(manager) {
  // Waits until open shared scopes end; a thread that still holds one would wait on itself.
  vie_manager_->instance_lock_->AcquireLockExclusive();
}
ViEManagerWriteScoped::~ViEManagerWriteScoped() {
  vie_manager_->instance_lock_->ReleaseLockExclusive();
}

}  // namespace KovraRTC
