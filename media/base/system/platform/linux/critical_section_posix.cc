/*
 * Builds a critical section on a recursive mutex, so the owning thread may enter again, and others
 * get in only after one Leave for every Enter.
 */
#include "media/base/system/platform/linux/critical_section_posix.h"

namespace KovraRTC {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() {
  return new CriticalSectionPosix();
}

CriticalSectionPosix::CriticalSectionPosix() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  // The mutex does not depend on the attributes once it is made.
  pthread_mutexattr_destroy(&attr);
}

CriticalSectionPosix::~CriticalSectionPosix() { pthread_mutex_destroy(&mutex_); }

void CriticalSectionPosix::Enter() { pthread_mutex_lock(&mutex_); }

void CriticalSectionPosix::Leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace KovraRTC
