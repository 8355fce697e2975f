#include "engine/services/deployment.h"

#include <mutex>

namespace kovra {
namespace rtc {

namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
Deployment& values() {
  static Deployment d;
  return d;
}
}  // namespace

Deployment deployment() {
  std::lock_guard<std::mutex> guard(lock());
  return values();
}

void setDeployment(const Deployment& next) {
  std::lock_guard<std::mutex> guard(lock());
  values() = next;
}

}  // namespace rtc
}  // namespace kovra
