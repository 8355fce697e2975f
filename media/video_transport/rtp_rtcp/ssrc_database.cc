#include "media/video_transport/rtp_rtcp/ssrc_database.h"

#include <sys/time.h>

#include <mutex>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

std::mutex& InstanceLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

SSRCDatabase* g_instance = nullptr;
int g_references = 0;

}  // namespace

SSRCDatabase* SSRCDatabase::GetStaticInstance(CountOperation count_operation) {
  std::lock_guard<std::mutex> lock(InstanceLock());
  switch (count_operation) {
    case kAddRef:
      if (g_references == 0) g_instance = new SSRCDatabase();
      ++g_references;
      return g_instance;
    case kAddRefNoCreate:
      if (g_references == 0) return nullptr;
      ++g_references;
      return g_instance;
    case kRelease:
      if (g_references == 0) return nullptr;
      if (--g_references == 0) {
        delete g_instance;
        g_instance = nullptr;
      }
      return g_instance;
  }
  return nullptr;
}

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() { return GetStaticInstance(kAddRef); }

void SSRCDatabase::ReturnSSRCDatabase() { GetStaticInstance(kRelease); }

SSRCDatabase::SSRCDatabase() : crit_(CriticalSectionWrapper::CreateCriticalSection()) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  random_.seed(static_cast<uint32_t>(tv.tv_usec));
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase() { Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "SSRCDatabase"); }

uint32_t SSRCDatabase::CreateSSRC() {
  CriticalSectionScoped cs(crit_.get());
  uint32_t ssrc;
  do {
    ssrc = static_cast<uint32_t>(random_());
  } while (ssrc == 0 || ssrc == 0xFFFFFFFF || ssrcs_.count(ssrc) != 0);
  ssrcs_.insert(ssrc);
  return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  ssrcs_.insert(ssrc);
  return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  ssrcs_.erase(ssrc);
  return 0;
}

}  // namespace KovraRTC
