#include "engine/rtc/peers/broadcast_helper.h"

#include <utility>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

BroadcastHelper::BroadcastHelper(std::unique_ptr<BroadcastHelper>& owner, CallHooks hooks,
                                 int repeats, uint64_t intervalMs, const commons::packet& message)
    : owner_(owner),
      hooks_(std::move(hooks)),
      repeats_(repeats),
      message_(message.service_type, message.uri) {
  send();
  if (hooks_.startRepeatingTimer) {
    timer_ = hooks_.startRepeatingTimer([this] { onTimer(); }, intervalMs);
  }
}

BroadcastHelper::~BroadcastHelper() = default;

void BroadcastHelper::start(std::unique_ptr<BroadcastHelper>& owner, CallHooks hooks,
                            int repeats, uint64_t intervalMs, const commons::packet& message) {
  // The old repeater goes first, so only the new message repeats.
  owner.reset();
  owner.reset(new BroadcastHelper(owner, std::move(hooks), repeats, intervalMs, message));
}

void BroadcastHelper::onTimer() {
  if (repeats_-- > 0) {
    send();
    return;
  }
  timer_.reset();
  // Destroys this; nothing may touch members afterwards.
  if (owner_.get() == this) owner_.reset();
}

void BroadcastHelper::send() {
  if (!hooks_.sendBroadcastPacket_compat) return;
  commons::packer p;
  const int length = message_.pack(p);
  if (length < 0) return;
  const int result = hooks_.sendBroadcastPacket_compat(std::string(p.data(), static_cast<size_t>(length)));
  if (result != 0) {
    commons::log(commons::LOG_DEBUG, "[bh] broadcast %u send result %d",
                 static_cast<unsigned>(message_.service_type), result);
  }
}

}  // namespace rtc
}  // namespace kovra
