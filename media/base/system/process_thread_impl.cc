#include "media/base/system/process_thread_impl.h"

#include <algorithm>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/module.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

ProcessThread* ProcessThread::CreateProcessThread(const char* thread_name) {
  return new ProcessThreadImpl(thread_name);
}

void ProcessThread::DestroyProcessThread(ProcessThread* module) { delete module; }

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name)
    : time_event_(EventWrapper::Create()),
      crit_sect_modules_(CriticalSectionWrapper::CreateCriticalSection()),
      thread_(nullptr),
      thread_name_(thread_name) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "ProcessThreadImpl");
}

ProcessThreadImpl::~ProcessThreadImpl() {
  // An owner that forgot Stop must not leave a worker running on a deleted
  // object.
  Stop();
  while (modules_.PopFront() == 0) {
  }
  delete crit_sect_modules_;
  delete time_event_;
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~ProcessThreadImpl");
}

int32_t ProcessThreadImpl::Start() {
  CriticalSectionScoped lock(crit_sect_modules_);
  if (thread_ != nullptr) return -1;
  if (time_event_ == nullptr) return -1;
  const char* name = thread_name_ != nullptr ? thread_name_ : "ProcessThread";
  thread_ = ThreadWrapper::CreateThread(Run, this, kNormalPriority, name);
  if (thread_ == nullptr) return -1;
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    // Report the failure instead of pretending a worker runs.
    thread_->Stop();
    delete thread_;
    thread_ = nullptr;
    return -1;
  }
  return 0;
}

int32_t ProcessThreadImpl::Stop() {
  ThreadWrapper* thread = nullptr;
  {
    CriticalSectionScoped lock(crit_sect_modules_);
    if (thread_ == nullptr) return 0;
    thread = thread_;
    thread->SetNotAlive();
    thread_ = nullptr;
    time_event_->Set();
  }
  if (!thread->Stop()) return -1;
  delete thread;
  return 0;
}

ListItem* ProcessThreadImpl::FindModule(const Module* module) const {
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    if (item->GetItem() == module) return item;
  }
  return nullptr;
}

int32_t ProcessThreadImpl::RegisterModule(Module* module) {
  if (module == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_modules_);
  if (FindModule(module) != nullptr) return -1;
  modules_.PushFront(module);
  // The worker recomputes its waiting time with the new module at once.
  if (time_event_ != nullptr) time_event_->Set();
  return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module) {
  if (module == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_modules_);
  ListItem* item = FindModule(module);
  if (item == nullptr) return -1;
  modules_.Erase(item);
  return 0;
}

void ProcessThreadImpl::WakeUp(Module* /*module*/) {
  // No module lock: the caller may be a module inside its own Process. A
  // wake-up for a module that has gone only costs one early step.
  if (time_event_ != nullptr) time_event_->Set();
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process() {
  int32_t min_time = kMaxWaitMs;
  {
    CriticalSectionScoped lock(crit_sect_modules_);
    for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
      Module* module = static_cast<Module*>(item->GetItem());
      min_time = std::min(min_time, module->TimeUntilNextProcess());
    }
  }
  if (min_time > 0) {
    if (time_event_->Wait(static_cast<unsigned long>(min_time)) == kEventError) return true;
    CriticalSectionScoped lock(crit_sect_modules_);
    if (thread_ == nullptr) return false;
  }
  CriticalSectionScoped lock(crit_sect_modules_);
  due_walk_.clear();
  for (ListItem* item = modules_.First(); item != nullptr; item = modules_.Next(item)) {
    due_walk_.push_back(static_cast<Module*>(item->GetItem()));
  }
  for (size_t i = 0; i < due_walk_.size(); ++i) {
    Module* module = due_walk_[i];
    // Deregistered by an earlier module of this step: the owner may already
    // have destroyed it.
    if (FindModule(module) == nullptr) continue;
    if (module->TimeUntilNextProcess() < 1) module->Process();
  }
  return true;
}

}  // namespace KovraRTC
