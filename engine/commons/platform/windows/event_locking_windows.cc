#include <event2/thread.h>

#include "engine/commons/event_engine.h"

namespace kovra {
namespace commons {

int enable_event_locking() { return evthread_use_windows_threads(); }

}  // namespace commons
}  // namespace kovra
