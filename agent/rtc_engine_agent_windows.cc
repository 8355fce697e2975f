// The window entries of "getWindows": fresh ids, Base64 titles, and the
// host's window enumeration.
#include <mutex>

#include "agent/rtc_engine_agent.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/system_util.h"
#include "engine/commons/zbase64.h"

namespace kovra {
namespace agent {

void add_window_entry(EnumWindowInfo& info, int32_t window_number, const std::string& title) {
  if (window_number == 0 || info.windows == nullptr || info.array == nullptr) return;
  std::string id = commons::uuid();
  // A repeated uuid is next to impossible; never let it move an entry.
  while (!id.empty() && info.windows->count(id) != 0) id = commons::uuid();
  // The system could make no id: the window can't be named later, and the
  // empty id stands for the whole desktop in the sharing commands.
  if (id.empty()) return;
  commons::cjson::JsonWrapper entry;
  entry.setObjectType();
  entry.setStringValue("windowId", id.c_str());
  // Base64 on one line: a JSON title carries no line breaks.
  entry.setStringValue("title", commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(title.data()),
                                                         static_cast<int>(title.size()), true)
                                    .c_str());
  info.array->addItemToArray(entry.release());
  (*info.windows)[id].window_number = window_number;
}

void rtc_engine_agent::set_window_enumeration(window_enumeration enumeration) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  window_enumeration_ = enumeration;
}

}  // namespace agent
}  // namespace kovra
