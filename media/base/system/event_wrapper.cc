/*
 * Routes both ways of creating an event, static and through a factory, to EventPosix.
 */
#include "media/base/system/event_wrapper.h"

#include "media/base/system/platform/linux/event_posix.h"

namespace KovraRTC {

EventWrapper* EventWrapper::Create() { return EventPosix::Create(); }

EventWrapper* EventFactoryImpl::CreateEvent() { return EventWrapper::Create(); }

}  // namespace KovraRTC
