// Contexts the engine context keeps by id; the call context is the one in
// use (id 2).
#pragma once

namespace kovra {
namespace rtc {

class ITaskContext {
 public:
  virtual ~ITaskContext() {}
  virtual int getTaskContextId() const = 0;
};

template <int N>
class TaskContextBase : public ITaskContext {
 public:
  static constexpr int kTaskContextId = N;
  int getTaskContextId() const override { return N; }
};

}  // namespace rtc
}  // namespace kovra
