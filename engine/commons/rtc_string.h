// Engine-owned text handed to applications. The receiver owns the object
// and frees it with `release`, usually through `AutoPtr`.
#pragma once

#include <cstddef>
#include <string>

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

// Holds its own copy of the text (any bytes, zeros included). Made on the
// heap only: `release` deletes it.
class RtcString final : public IString {
 public:
  explicit RtcString(std::string text);
  RtcString(const char* text, std::size_t length);
  RtcString(const RtcString&) = delete;
  RtcString& operator=(const RtcString&) = delete;

  bool empty() const override;
  const char* c_str() const override;
  const char* data() const override;
  std::size_t length() const override;
  void release() override;

 private:
  ~RtcString() = default;

  std::string text_;
};

}  // namespace util
}  // namespace kovra
