#include "media/base/event_wrapper.h"

#include "media/base/platform/linux/event_posix.h"

namespace KovraRTC {

EventWrapper* EventWrapper::Create() { return EventPosix::Create(); }

EventWrapper* EventFactoryImpl::CreateEvent() { return EventWrapper::Create(); }

}  // namespace KovraRTC
