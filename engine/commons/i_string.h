// Engine-owned text handed to applications. The receiver owns the object
// and frees it with `release`, usually through `AutoPtr`. Part of the
// engine's public interface: it includes nothing of the engine.
#pragma once

#include <cstddef>

namespace kovra {
namespace util {

class IString {
 public:
  virtual bool empty() const = 0;
  // The bytes, followed by a zero byte; valid until `release`.
  virtual const char* c_str() const = 0;
  virtual const char* data() const = 0;
  virtual std::size_t length() const = 0;
  // Destroys the object.
  virtual void release() = 0;

 protected:
  // Objects handed out are destroyed through `release` only.
  ~IString() = default;
};

}  // namespace util
}  // namespace kovra
