#include "media/audio_device/audio_device_utility.h"

#include <stdio.h>
#include <strings.h>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

uint32_t AudioDeviceUtility::GetTimeInMS() {
  // The wall clock jumps with the user's clock settings; the relay's 5 s and
  // routing 200 ms limits need a clock that only moves forward.
  return static_cast<uint32_t>(static_cast<uint64_t>(TickTime::MillisecondTimestamp()));
}

bool AudioDeviceUtility::StringCompare(const char* str1, const char* str2, uint32_t length) {
  if (str1 == nullptr || str2 == nullptr) return false;
  return strncasecmp(str1, str2, length) == 0;
}

AudioDeviceUtilityLinux::AudioDeviceUtilityLinux(int32_t id)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), id_(id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceUtilityLinux::~AudioDeviceUtilityLinux() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
}

int32_t AudioDeviceUtilityLinux::Init() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, id_, "  OS info: %s", "Linux");
  return 0;
}

}  // namespace KovraRTC
